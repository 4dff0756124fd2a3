// Only Win32 process calls; no test policy.
#include "capture/this_program.h"

#include "platform/win32/windows_api.h"

namespace qlx_test {

int run_this_program(const std::vector<std::string>& arguments) {
    char program[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    // A result as large as the buffer means that the path was cut.
    if (length == 0 || length >= MAX_PATH) return -1;
    std::string command = "\"" + std::string(program, length) + "\"";
    for (const std::string& argument : arguments) command += " \"" + argument + "\"";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // The null environment lets the child inherit this process's variables, which is how a test
    // passes it a setting. The command line goes in as a writable buffer, as the call's parameter
    // type asks.
    if (!CreateProcessA(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    bool known = GetExitCodeProcess(process.hProcess, &code) != 0;
    // Both handles belong to the caller, the thread's too, though it is not used.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return known ? static_cast<int>(code) : -1;
}

}  // namespace qlx_test
