// Only Win32 calls; no policy. The DLL's entry point: at process attach it
// tells the connection layer the library's own file name.
#include <string>

#include "platform/process_attach.h"
#include "platform/win32/module_file_name.h"
#include "platform/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    // The whole name, however deep the directory: a cut one would make the
    // firmware images be looked for in the current directory.
    std::string name;
    if (QZ_VRN::platform::module_file_name(module, name))
        QZ_VRN::platform::on_process_attach(name.c_str());
    else
        QZ_VRN::platform::on_process_attach(nullptr);
    return TRUE;
}
