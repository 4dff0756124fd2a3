// Token files, as the server and the network adapter read them: weak tokens refused, a FIFO refused at once instead of
// waiting for a writer, and the server making a fresh one.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "auth.h"
#include "remote/adapter_api.h"
#include "remote/remote_fixture.h"

using namespace remote_test;

namespace {

// Mode 0600. Files made with it pass the check on who may read them, so a refusal in these tests
// comes from the content.
const std::filesystem::perms OWNER_ONLY =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Checks the token rules at three places: load_token called directly, the server run as a process,
// and the adapter loaded into the test itself. secret() prepares a file whose mode is in order,
// and run() is for command lines that end by themselves.
class TokenFile : public e2e::E2eTest {
protected:
    std::string secret(const std::string& name, const std::string& content) {
        const std::string path = scratch_.file(name);
        qlx_test::write_binary(path, content);
        std::filesystem::permissions(path, OWNER_ONLY);
        return path;
    }
    std::pair<int, std::string> run(const std::vector<std::string>& arguments) {
        ServerProcess p(arguments);
        const int code = p.exit_code(20000);
        return {code, p.log()};
    }
};

// The first character that is not a hex digit must be the final newline. For 64 digits the text is
// 65 long and the search must return 64; a stray character earlier gives a smaller index.
bool is_hex_line(const std::string& text, size_t digits) {
    if (text.size() != digits + 1 || text.back() != '\n') return false;
    return text.find_first_not_of("0123456789abcdef") == digits;
}

}  // namespace

TEST_F(TokenFile, WeakTokensAreRefused) {
    // The NULs are built with a count, since a literal would end at the first one. Fifteen spaces
    // and an x make 16 characters, but blanks are trimmed first and one remains. The accepted row
    // loses its blanks and carriage return, and its second line is ignored, leaving exactly the
    // minimum of 16.
    const struct {
        const char* name;
        std::string content;
        const char* refusal;  // null: accepted
    } rows[] = {
        {"16 NUL bytes", std::string(16, '\0') + "\n", "is one character repeated"},
        {"15 spaces and an x", std::string(15, ' ') + "x\n", "is shorter than 16 characters"},
        {"one letter 40 times", std::string(40, 'a') + "\n", "is one character repeated"},
        {"15 characters", "0123456789abcde\n", "is shorter than 16 characters"},
        {"16 characters between blanks", " \t0123456789abcdef \r\nnext line", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = secret("token", row.content);
        std::string token, why;
        const bool loaded = qlx_remote::load_token(path, token, why);
        if (!row.refusal) {
            EXPECT_TRUE(loaded) << why;
            EXPECT_EQ("0123456789abcdef", token);
            continue;
        }
        EXPECT_FALSE(loaded) << "accepted";
        EXPECT_EQ("the token in " + path + " " + row.refusal +
                      "; make one with qlx_probe_server --make-token FILE",
                  why);
    }
    // The server refuses to start with one.
    const auto result = run({"--adapter", "qlx770", "--listen", "127.0.0.1:0", "--token-file",
                             secret("weak", std::string(16, '\0') + "\n")});
    EXPECT_EQ(3, result.first);
    EXPECT_NE(std::string::npos, result.second.find("is one character repeated")) << result.second;
}

TEST_F(TokenFile, MakeTokenWritesAFreshSecretTheServerTakes) {
    const std::string first = scratch_.file("first");
    const std::string second = scratch_.file("second");
    // Making a token needs no adapter, and the process ends with 0 once the file is written.
    ASSERT_EQ(0, run({"--make-token", first}).first);
    ASSERT_EQ(0, run({"--make-token", second}).first);
    const std::string made = qlx_test::read_binary(first);
    EXPECT_TRUE(is_hex_line(made, 64)) << made;
    EXPECT_NE(made, qlx_test::read_binary(second));
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(0, stat(first.c_str(), &st));
    // The mask drops the file type from st_mode and keeps the permission and set-id bits, so the
    // mode must be exactly 0600.
    EXPECT_EQ(0600u, st.st_mode & 07777u);
#endif
    std::string token, why;
    // The file must satisfy the loader as it stands, with no change to its mode or content.
    EXPECT_TRUE(qlx_remote::load_token(first, token, why)) << why;
    // An existing file is never overwritten.
    const auto again = run({"--make-token", first});
    EXPECT_EQ(3, again.first);
    EXPECT_NE(std::string::npos, again.second.find("no token written: cannot create " + first))
        << again.second;
    // Compares the content as well, because a failed attempt could still have emptied the file.
    EXPECT_EQ(made, qlx_test::read_binary(first));
    // And a server starts with it.
    ServerProcess server({"--adapter", "qlx770", "--listen", "127.0.0.1:0", "--token-file", first});
    // Held directly and not through run(), as this server is meant to stay up.
    EXPECT_NE(0, server.port()) << server.log();
    EXPECT_TRUE(server.wait_for_log("(token required)")) << server.log();
}

TEST_F(TokenFile, AFifoIsRefusedAtOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "no FIFOs in the Windows file system";
#else
    const std::string fifo = scratch_.file("token");
    // Opening a FIFO for reading normally blocks until something opens it for writing. Mode 0600
    // leaves the file type as the reason to refuse it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const auto result = run({"--adapter", "qlx770", "--listen", "127.0.0.1:0", "--token-file", fifo});
    EXPECT_EQ(3, result.first) << result.second;
    EXPECT_NE(std::string::npos, result.second.find(fifo + " is not a regular file")) << result.second;

    // The network adapter, in this process: an open waiting for a writer is
    // let go after 5 s, so a wait shows as time, not as a hang.
    e2e::set_environment("QLXNET_SERVER", "127.0.0.1:7700");
    e2e::set_environment("QLXNET_TOKEN_FILE", fifo.c_str());
    AdapterApi api;
    ASSERT_NE(nullptr, api.module);
    // Atomic because this thread sets it while the writer thread polls it.
    std::atomic<bool> done(false);
    std::thread writer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // With O_NONBLOCK, opening for writing fails at once when no reader is waiting, so the
        // thread cannot hang itself. If a reader is waiting, this open releases it and the close
        // gives it end of file.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    const auto start = std::chrono::steady_clock::now();
    uint32_t h = 0;
    // An EXPECT and not an ASSERT: returning from here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_EQ(-21, api.open("qlxnet:0", "brq_io", &h));
    // Measured before the join, so the writer's last sleep of up to 20 ms is not counted.
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    writer.join();
    EXPECT_EQ("the token for 127.0.0.1:7700 is unusable: " + fifo + " is not a regular file",
              api.error());
    // A blocked open would be released after about 5 s, so 3 s separates it clearly from a prompt
    // refusal, with room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(3));
#endif
}
