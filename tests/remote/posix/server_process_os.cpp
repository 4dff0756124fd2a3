// Only POSIX process and pipe calls: fork and exec of the server, its
// standard error read on a thread, SIGKILL at the end.
#include "remote/server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace remote_test {

// The server is looked for in the current directory, so the tests have to be started from where it
// lies.
std::string server_program() {
    return (std::filesystem::current_path() / "qlx_probe_server").string();
}

unsigned long own_process_id() { return static_cast<unsigned long>(getpid()); }

ServerProcess::ServerProcess(const std::vector<std::string>& arguments) { start(arguments); }

void ServerProcess::start(const std::vector<std::string>& arguments) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // The strings and argv are built before the fork, since the child of a process with threads
    // may make only async-signal-safe calls until it execs.
    const std::string program = server_program();
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into words, which must not change from here on.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(program.c_str(), argv.data());
        // _exit leaves the parent's buffered output and exit handlers, copied by the fork, alone.
        _exit(127);
    }
    // While the parent held a write end, the reader would never see the end of the pipe.
    close(fds[1]);
    process_ = pid;
    pipe_ = fds[0];
    reader_ = std::thread([this] { reader(pipe_); });
}

void ServerProcess::reader(intptr_t handle) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(static_cast<int>(handle), buffer, sizeof buffer);
        if (n <= 0) break;
        collect(buffer, static_cast<size_t>(n));
    }
    // Set under the lock, then announced, so that a waiter does not go on waiting for text that
    // can no longer come.
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changed_.notify_all();
}

void ServerProcess::end_reader() {
    // The reader stops when the write end is closed, so this join waits for the server to end. The
    // pipe is closed only after it.
    if (reader_.joinable()) reader_.join();
    if (pipe_) close(static_cast<int>(pipe_));
    pipe_ = 0;
}

// Polls every 10 ms and gives -1 if the server still runs at the time-out. A child can be reaped
// only once, so the result is kept for later calls. Death by a signal gives 128 plus its number:
// 137 for SIGKILL, which is 9.
int ServerProcess::exit_code(int timeout_ms) {
    if (exited_) return exit_code_;
    if (process_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        if (r == static_cast<pid_t>(process_)) {
            exited_ = true;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            end_reader();
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ServerProcess::kill() {
    if (process_ <= 0 || exited_) return;
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    // Reaps the killed process and ends the reader, waiting 10 s at most.
    exit_code(10000);
}

ServerProcess::~ServerProcess() {
    kill();
    end_reader();
}

}  // namespace remote_test
