// qlx_probe_server as a child process of a test: started from the tests'
// directory with the given arguments, its standard error collected, always
// killed when the object goes. One file per OS implements it.
#ifndef QLX_TESTS_REMOTE_SERVER_PROCESS_H
#define QLX_TESTS_REMOTE_SERVER_PROCESS_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remote_test {

class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& arguments);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Waits until the server reports where it listens; its port, 0 when it
    // did not within the time (or exited).
    int port(int timeout_ms = 10000);
    std::string address(int timeout_ms = 10000);
    // True once `text` has appeared on its standard error.
    bool wait_for_log(const std::string& text, int timeout_ms = 5000);
    std::string log();
    // Kills it at once (no chance to clean up) and waits for the end.
    void kill();
    // Its exit code, or -1 when it is still running after timeout_ms.
    int exit_code(int timeout_ms);

private:
    void reader(intptr_t handle);
    void collect(const char* data, size_t size);
    void start(const std::vector<std::string>& arguments);
    void end_reader();

    std::mutex lock_;
    std::condition_variable changed_;
    std::string log_;
    bool closed_ = false;
    std::thread reader_;
    intptr_t process_ = 0;
    intptr_t pipe_ = 0;
    int exit_code_ = -1;
    bool exited_ = false;
};

// "qlx_probe_server" with the platform's suffix, in the tests' directory.
std::string server_program();
// The id of the test's own process.
unsigned long own_process_id();

}  // namespace remote_test

#endif
