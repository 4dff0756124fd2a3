// The one place where tests make the OS refuse. Every OS call that a test
// must be able to fail asks os_seam_should_fail first; when a test has armed
// that kind of call, the platform layer answers exactly as it does when the
// OS itself refuses (null / false, and an error text), so the layers above
// run their real failure paths with no mock.
//
// Arming: os_seam_fail_call(kind, n) makes the n-th call of that kind from
// now fail (n = 1 is the very next one), once; later calls succeed again.
// os_seam_fail_call(kind, n, true) makes the n-th and every later call fail.
// os_seam_reset() disarms everything. The counters are atomic, so any thread
// may pass the seam; arming is meant for the test's own thread before it
// drives the code under test.
//
// Tests that arm the seam link the static layers (qlx_support and up): the
// shared library exports only its public names, so its own copy of the seam
// cannot be reached from outside.
#ifndef QLX_PLATFORM_OS_SEAM_H
#define QLX_PLATFORM_OS_SEAM_H

namespace QZ_VRN { namespace platform {

enum class OsCall {
    load_library,    // LoadLibraryA / dlopen
    find_symbol,     // GetProcAddress / dlsym
    make_directory,  // CreateDirectoryA / mkdir
    open_file,       // _fsopen / open
    temp_path,       // GetTempPathA / $TMPDIR
    count_
};

void os_seam_fail_call(OsCall kind, unsigned nth, bool and_after = false);
void os_seam_reset();
// Passes one call of that kind through the seam: true when it must fail.
bool os_seam_should_fail(OsCall kind);
// The text an injected failure carries in place of the OS's own.
const char* os_seam_failure_text();

}}  // namespace QZ_VRN::platform

#endif
