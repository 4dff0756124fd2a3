// One source of the shared library's own, belonging to no layer: the layers
// go into it as their object files, not as archives (src/CMakeLists.txt
// says why).
namespace QZ_VRN { namespace platform { void library_anchor() {} } }
