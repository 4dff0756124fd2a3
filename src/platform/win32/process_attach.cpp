// Only Win32 calls; no policy. The DLL's entry point: at process attach it
// tells the connection layer the library's own file name.
#include "platform/process_attach.h"
#include "platform/win32/windows_api.h"

namespace {

// GetModuleFileNameA's classic limit, MAX_PATH, and one byte to spare.
const DWORD MODULE_NAME_BUFFER_SIZE = 261;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char name[MODULE_NAME_BUFFER_SIZE];
    DWORD length = GetModuleFileNameA(module, name, MODULE_NAME_BUFFER_SIZE);
    // A name that filled the buffer was cut (and may lack its terminator):
    // better no directory than a wrong one; it is asked for again later.
    if (length == 0 || length >= MODULE_NAME_BUFFER_SIZE) {
        QZ_VRN::platform::on_process_attach(nullptr);
        return TRUE;
    }
    name[length] = '\0';
    QZ_VRN::platform::on_process_attach(name);
    return TRUE;
}
