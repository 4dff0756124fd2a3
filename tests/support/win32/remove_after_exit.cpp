// qlx_remove_after_exit PID DIRECTORY: waits (at most a minute) for the
// process PID to end, then removes DIRECTORY and all in it. A test's
// scratch directory holds the library's diagnostic log, which stays open
// until the library is unloaded as the process ends; only then can Windows
// remove it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/windows_api.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qlx_remove_after_exit PID DIRECTORY\n");
        return 2;
    }
    DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process != nullptr) {
        WaitForSingleObject(process, 60000);
        CloseHandle(process);
    }
    // The unload may trail the end a little: try a few times.
    std::error_code failure;
    for (int attempt = 0; attempt < 50; ++attempt) {
        failure.clear();
        std::filesystem::remove_all(argv[2], failure);
        if (!failure) return 0;
        Sleep(100);
    }
    std::fprintf(stderr, "qlx_remove_after_exit: cannot remove %s: %s\n", argv[2],
                 failure.message().c_str());
    return 1;
}
