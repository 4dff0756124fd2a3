// A shared library target needs at least one source of its own; the layers
// arrive as whole archives.
namespace QZ_VRN { namespace platform { void library_anchor() {} } }
