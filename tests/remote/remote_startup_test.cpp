// The server's start-up rules: loopback unless told otherwise, a token for
// anything else, a token file only its owner can read, and the command line.
#include <asio.hpp>

#include <filesystem>
#include <regex>
#include <string>

#include "remote/remote_fixture.h"

using namespace remote_test;

namespace {

// Starts the real server as a separate process and judges it by its exit code and its log. Command
// lines that must fail, or end by themselves, go through run(). Tests that need a live server hold
// a ServerProcess of their own, because run() waits for an end that a listening server does not
// reach.
class Startup : public e2e::E2eTest {
protected:
    // Runs the server to its end; its exit code and what it logged.
    std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
        ServerProcess p(arguments);
        // The exit code is fetched before the log, so the log is read after the wait for the
        // process and not while it is still starting.
        const int code = p.exit_code(20000);
        return {code, p.log()};
    }
    // Writes a token of 32 characters, long enough to be accepted, so that the mode decides the
    // outcome. Each call in a test reuses the same path and replaces the mode; a mode without
    // owner_write could make the next write fail.
    std::string token_file(std::filesystem::perms mode) {
        const std::string path = scratch_.file("token");
        qlx_test::write_binary(path, "0123456789abcdef0123456789abcdef\n");
        std::filesystem::permissions(path, mode);
        return path;
    }
};

const std::filesystem::perms OWNER_ONLY =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

}  // namespace

TEST_F(Startup, WithoutAnAddressItListensOnLoopbackOnly) {
    // The address before the colon is left empty to get the default, and port 0 lets the system
    // pick a free port.
    ServerProcess p({"--adapter", "qlx770", "--listen", ":0"});
    EXPECT_NE(0, p.port()) << p.log();
    EXPECT_NE(std::string::npos, p.log().find("listening on 127.0.0.1:"));
}

TEST_F(Startup, AddressesBeyondLoopbackNeedAllowRemoteAndAToken) {
    // Exit code 1 stands for a command line that is refused, 2 for an adapter that does not load,
    // and 3 for a token that is missing or unusable.
    const struct {
        std::vector<std::string> arguments;
        int code;
        std::string text;
    } rows[] = {
        {{"--adapter", "qlx770", "--listen", "0.0.0.0:0"}, 1,
         "listening on 0.0.0.0 reaches beyond this machine: add --allow-remote and --token-file, "
         "or listen on 127.0.0.1"},
        {{"--adapter", "qlx770", "--listen", "0.0.0.0:0", "--allow-remote"}, 3,
         "--allow-remote needs --token-file: without a token anyone who reaches the port could "
         "drive the probe"},
        {{"--adapter", "qlx770", "--token-file", "no-such-token-file"}, 3,
         "token refused: cannot open no-such-token-file"},
        {{"--adapter", "nosuch", "--listen", "127.0.0.1:0"}, 2, "cannot load the adapter "},
        {{"--listen", "127.0.0.1:0"}, 1, "--adapter is required"},
        {{"--adapter", "qlx770", "--listen", "127.0.0.1"}, 1, "--listen needs ADDR:PORT"},
        {{"--adapter", "qlx770", "--max-idle", "soon"}, 1, "--max-idle needs a number of seconds"},
        {{"--adapter", "qlx770", "--bogus"}, 1, "unknown argument --bogus"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto result = run(row.arguments);
        EXPECT_EQ(row.code, result.first);
        EXPECT_NE(std::string::npos, result.second.find(row.text)) << result.second;
        EXPECT_FALSE(std::regex_search(result.second, std::regex("listening on [^ ]+:[0-9]+")))
            << result.second;
    }
}

TEST_F(Startup, NoOtherSocketCanShareTheListeningPort) {
    ServerProcess first({"--adapter", "qlx770", "--listen", "127.0.0.1:0"});
    const int port = first.port();
    // Stops here on failure: with port 0 the second server would be given a free port of its own,
    // and the test would prove nothing.
    ASSERT_NE(0, port) << first.log();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // A second server...
    const auto second = run({"--adapter", "qlx770", "--listen", where});
    EXPECT_EQ(4, second.first);
    EXPECT_NE(std::string::npos, second.second.find("cannot listen on " + where)) << second.second;
    // ...and a socket that asks to reuse the address.
    asio::io_context io;
    asio::ip::tcp::acceptor other(io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
    other.open(endpoint.protocol());
    // On Windows this option can let a socket bind a port already in use, unless its holder
    // claimed it exclusively. The bind must fail even so.
    other.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    asio::error_code ec;
    // The overload with an error code is used because failure is the expected result, and the
    // other one would throw.
    other.bind(endpoint, ec);
    EXPECT_TRUE(ec) << "a second socket bound " << where;
    EXPECT_TRUE(first.wait_for_log("listening on " + where)) << first.log();
}

TEST_F(Startup, AllowRemoteWithATokenListensOnEveryAddress) {
    ServerProcess p({"--adapter", "qlx770", "--listen", "0.0.0.0:0", "--allow-remote",
                     "--token-file", token_file(OWNER_ONLY)});
    EXPECT_TRUE(p.wait_for_log("listening on 0.0.0.0:")) << p.log();
    EXPECT_TRUE(p.wait_for_log("(token required)")) << p.log();
}

TEST_F(Startup, ATokenFileOthersCanReadIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps who may read a file in its ACL, not in a mode";
#else
    // Each mode adds a single bit to owner-only, giving 0640 and 0604, so the group and the others
    // are tested separately.
    for (auto mode : {OWNER_ONLY | std::filesystem::perms::group_read,
                      OWNER_ONLY | std::filesystem::perms::others_read}) {
        const std::string path = token_file(mode);
        // Loopback needs no token, yet a token file that is named is still checked.
        const auto result = run({"--adapter", "qlx770", "--listen", "127.0.0.1:0", "--token-file", path});
        EXPECT_EQ(3, result.first);
        EXPECT_NE(std::string::npos, result.second.find("may be read or written by others"))
            << result.second;
    }
    const auto short_token = scratch_.file("short");
    qlx_test::write_binary(short_token, "tooshort\n");
    // With the mode in order, the eight characters are what the server refuses.
    std::filesystem::permissions(short_token, OWNER_ONLY);
    const auto result = run({"--adapter", "qlx770", "--token-file", short_token});
    EXPECT_EQ(3, result.first);
    EXPECT_NE(std::string::npos, result.second.find("is shorter than 16 characters"));
#endif
}

TEST_F(Startup, HelpAndVersion) {
    // Both options end the process with 0, without asking for --adapter.
    EXPECT_EQ(0, run({"--help"}).first);
    EXPECT_EQ(0, run({"--version"}).first);
}
