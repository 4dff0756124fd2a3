// Tokens through the network adapter: the right one connects the library,
// a wrong one, a missing one or an unexpected one is refused with a text
// that says so.
#include <filesystem>
#include <string>

#include "remote/adapter_api.h"
#include "remote/remote_fixture.h"

using namespace remote_test;

namespace {

// The fixture pairs a server started with its own token file with a client that learns its token
// through QLXNET_TOKEN_FILE, so each side can hold a different token, or none.
class Token : public RemoteTest {
protected:
    // Writes the token with a trailing newline, then narrows the file's access to reading and
    // writing by its owner.
    std::string token_file(const std::string& name, const std::string& token) {
        const std::string path = scratch_.file(name);
        qlx_test::write_binary(path, token + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        return path;
    }
    // Asking for the port makes the test wait until the server listens. A port of 0 fails the test
    // and prints the server's log.
    void start_with_token() {
        start_server({"--token-file", token_file("server_token", "the right token, 32 characters!!")});
        ASSERT_NE(0, server_->port()) << server_->log();
    }
    // Turns the outcome into one text for comparison, such as "-22 server ...". An open that
    // succeeds is closed again and gives "(opened)", so a client let in by mistake fails the
    // comparison.
    std::string open_error() {
        uint32_t h = 0;
        const int32_t r = api_.open(EMULATOR, "brq_io", &h);
        if (r == 0) {
            api_.close(h);
            return "(opened)";
        }
        return std::to_string(r) + " " + api_.error();
    }

    AdapterApi api_;
};

}  // namespace

TEST_F(Token, TheRightTokenConnectsTheLibrary) {
    start_with_token();
    e2e::set_environment("QLXNET_TOKEN_FILE",
                         token_file("client_token", "the right token, 32 characters!!").c_str());
    EmuConnection c = {};
    ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &c));
    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_TRUE(server_->wait_for_log("ready (token proven)")) << server_->log();
}

TEST_F(Token, AWrongTokenIsRefused) {
    start_with_token();
    // Like the right token, this one has 32 characters, so the refusal comes from its content and
    // not from its length.
    e2e::set_environment("QLXNET_TOKEN_FILE",
                         token_file("client_token", "a wrong token of 32 characters!!").c_str());
    EXPECT_EQ("-22 server " + address_ + " refused the token", open_error());
    EXPECT_TRUE(server_->wait_for_log("gave a wrong token proof")) << server_->log();
}

TEST_F(Token, NoTokenForAServerThatWantsOne) {
    start_with_token();
    EXPECT_EQ("-22 server " + address_ +
                  " requires a token: set token_file in qlxnet.conf or QLXNET_TOKEN_FILE",
              open_error());
}

TEST_F(Token, ATokenForAServerThatWantsNone) {
    // Here start_with_token is not called. The refusal has code -21, where the two tests above
    // expect -22.
    e2e::set_environment("QLXNET_TOKEN_FILE",
                         token_file("client_token", "the right token, 32 characters!!").c_str());
    EXPECT_EQ("-21 server " + address_ +
                  " asks for no token although one is configured; it is not trusted",
              open_error());
}
