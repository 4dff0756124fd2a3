/*
 * Keeps the child's output in a log under one lock: collect appends and wakes the waiters,
 * wait_for_log sleeps until its text or the end of the output comes, and port reads the number
 * that follows the marker.
 */
#include "server_process.h"

#include <chrono>
#include <cstdlib>

namespace remote_test {

void ServerProcess::collect(const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    log_.append(data, size);
    changed_.notify_all();
}

bool ServerProcess::wait_for_log(const std::string& text, int timeout_ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
        // closed_ ends the wait early, so the text is looked for once more afterwards.
        return log_.find(text) != std::string::npos || closed_;
    }) && log_.find(text) != std::string::npos;
}

std::string ServerProcess::log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

int ServerProcess::port(int timeout_ms) {
    const std::string marker = "listening on 127.0.0.1:";
    if (!wait_for_log(marker, timeout_ms)) return 0;
    const std::string text = log();
    return std::atoi(text.c_str() + text.find(marker) + marker.size());
}

std::string ServerProcess::address(int timeout_ms) {
    return "127.0.0.1:" + std::to_string(port(timeout_ms));
}

}  // namespace remote_test
