// Only Win32 process and pipe calls: CreateProcess of the server with its
// standard error on a pipe read by a thread, TerminateProcess at the end.
#include "remote/server_process.h"

#include "platform/win32/windows_api.h"

#include <filesystem>

namespace remote_test {

std::string server_program() {
    return (std::filesystem::current_path() / "qlx_probe_server.exe").string();
}

unsigned long own_process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

ServerProcess::ServerProcess(const std::vector<std::string>& arguments) { start(arguments); }

void ServerProcess::start(const std::vector<std::string>& arguments) {
    // TRUE makes both pipe ends inheritable, which the child needs for the write end.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    // The read end stays with the test, so its inheritance is switched off again.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::string command = "\"" + server_program() + "\"";
    for (const std::string& a : arguments) command += " \"" + a + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // Standard output shares the pipe with standard error, so the log holds both in order of
    // arrival.
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return;
    }
    // The test's own copy of the write end must go. While it is open, ReadFile would not report
    // the end of the pipe after the child exits, and joining the reader would hang.
    CloseHandle(write_end);
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<intptr_t>(info.hProcess);
    pipe_ = reinterpret_cast<intptr_t>(read_end);
    reader_ = std::thread([this] { reader(pipe_); });
}

void ServerProcess::reader(intptr_t handle) {
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        // Fails once the last write end is closed, which is how the thread learns that the output
        // is over.
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, sizeof buffer, &n, nullptr) ||
            n == 0)
            break;
        collect(buffer, n);
    }
    // Set under the lock, so a waiter in wait_for_log cannot miss the change between its check and
    // its sleep.
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changed_.notify_all();
}

// Joins before closing the pipe, because the thread still reads from it. A second call does
// nothing: the thread is no longer joinable and pipe_ is 0.
void ServerProcess::end_reader() {
    if (reader_.joinable()) reader_.join();
    if (pipe_) CloseHandle(reinterpret_cast<HANDLE>(pipe_));
    pipe_ = 0;
}

int ServerProcess::exit_code(int timeout_ms) {
    if (exited_) return exit_code_;
    // process_ stays 0 when start failed, so that case also gives -1.
    if (!process_) return -1;
    HANDLE h = reinterpret_cast<HANDLE>(process_);
    if (WaitForSingleObject(h, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    exited_ = true;
    exit_code_ = static_cast<int>(code);
    // Waiting for the reader here means the log is complete once an exit code has been returned.
    end_reader();
    return exit_code_;
}

void ServerProcess::kill() {
    if (!process_ || exited_) return;
    // 137 becomes the exit code that exit_code then reads and keeps.
    TerminateProcess(reinterpret_cast<HANDLE>(process_), 137);
    exit_code(10000);
}

ServerProcess::~ServerProcess() {
    kill();
    end_reader();
    // Closed last, since kill waits on this handle.
    if (process_) CloseHandle(reinterpret_cast<HANDLE>(process_));
}

}  // namespace remote_test
