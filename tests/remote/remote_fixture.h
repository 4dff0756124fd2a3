// A probe server serving the simulated probe on a loopback port of its own
// choosing, and the library pointed at it through QLXNET_SERVER. With
// QLXNET_TEST_SERVER=HOST:PORT set, the tests use that server instead (the
// mixed run: a Linux server and the Windows library under Wine).
#ifndef QLX_TESTS_REMOTE_FIXTURE_H
#define QLX_TESTS_REMOTE_FIXTURE_H

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "remote/server_process.h"

namespace remote_test {

// The emulator and main names that select the network adapter.
const char* const EMULATOR = "qlxnet:0";
const char* const MAIN = "qlxnet.out";

class RemoteTest : public e2e::E2eTest {
protected:
    void SetUp() override {
        e2e::unset_environment("QLXNET_TOKEN_FILE");
        const char* external = std::getenv("QLXNET_TEST_SERVER");
        if (external && *external && uses_shared_server()) {
            address_ = external;
        } else {
            start_server({});
            ASSERT_NE(0, server_->port()) << server_->log();
        }
        e2e::set_environment("QLXNET_SERVER", address_.c_str());
    }

    // Tests that kill or restart their server need one of their own.
    virtual bool uses_shared_server() const { return false; }

    void start_server(const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"--adapter", "qlx770", "--listen", "127.0.0.1:0"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        server_.reset(new ServerProcess(arguments));
        address_ = server_->address();
        e2e::set_environment("QLXNET_SERVER", address_.c_str());
    }

    std::unique_ptr<ServerProcess> server_;
    std::string address_;
};

}  // namespace remote_test

#endif
