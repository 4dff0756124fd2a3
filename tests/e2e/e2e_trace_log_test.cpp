// The diagnostic log of a whole session with error and trace records on:
// every operation's trace line, in order.
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

class TraceLog : public E2eTest {
protected:
    // The base constructor has just cleared this variable, so it must be set here, after it and
    // before the first connect.
    TraceLog() { set_environment("BRQ_LOG_MASK", "3"); }
};

// A line whose sender value identifies the handle (its address on the 32-bit
// build): everything up to "sender = " is compared, then 8 hex digits and "]".
bool same_line(const std::string& expected, const std::string& actual) {
    // The pattern is 18 characters long: 9 for "sender = ", 8 for the digits and 1 for the
    // bracket. The offsets at + 9 and at + 17 below come from this and have to change with it.
    const std::string wildcard = "sender = ********]";
    std::string::size_type at = expected.find(wildcard);
    if (at == std::string::npos) return expected == actual;
    // Equal sizes are checked first, which keeps the indexing below within the actual line.
    if (actual.size() != expected.size() || actual.compare(0, at + 9, expected, 0, at + 9) != 0)
        return false;
    // The cast is needed because isxdigit is undefined for negative char values.
    for (size_t i = at + 9; i < at + 17; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(actual[i]))) return false;
    return actual.back() == ']';
}

}  // namespace

// Expects the VARP_Initialize() line, which the last test here shows to be written at the first
// opening only. It therefore has to run in a process where no service was opened before.
TEST_F(TraceLog, AWholeSession) {
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    char value[128];
    EXPECT_EQ(0, EMU_get_property("firmware_version", value, &c));
    EXPECT_EQ(2, EMU_load_interface("echo", &c, 0).id);
    EXPECT_EQ(0, EMU_getVEXAid());
    EXPECT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello"));
    EXPECT_EQ(1, vexa_flow_control(c.handle, 0, 1));
    vexa_reset(c.handle, 0);
    EXPECT_EQ(3, EMU_disconnect(&c));

    const std::string id = "0x00c1d000";
    // The blocks follow the calls above one for one, so a call added, dropped or moved there needs
    // the same change here. The two lines with asterisks are matched by pattern, the others
    // exactly.
    const std::vector<std::string> expected = {
        // EMU_connect: the opening (its first line went to the logger that
        // existed before, which writes nothing), then the record's ports.
        "Created logger for VARP connection: qlx770:3",
        "VARP_Initialize() called",
        "Opening brq_io at (qlx770:3)",
        "VARP_CLIENT_CONNECT message sent",
        "VARP_CLIENT_CONNECT response received [id=" + id + "]",
        "RPCENV_getpid() called",
        "RPCENV_getsid() called",
        // the scan interface "kelpo"
        "RPCENV_GetBuf() called",
        "RPCENV_Send_Port( to_id = 0x0) called",
        "RPCENV_Send_Port() sent: msg [type = 0, size = 28, client_id = " + id + "]",
        "RPCENV_GetMsg() called",
        "RPCENV_getpid() called",
        "RPCENV_GetMsg() received: msg [type = 81, size = 16, sender = ********]",
        "RPCENV_FreeBuf() called",
        // the version gate
        "RPCENV_Get_Property() called",
        // EMU_get_property
        "RPCENV_Get_Property() called",
        // EMU_load_interface "echo"
        "RPCENV_GetBuf() called",
        "RPCENV_Send_Port( to_id = 0x0) called",
        "RPCENV_Send_Port() sent: msg [type = 0, size = 24, client_id = " + id + "]",
        "RPCENV_GetMsg() called",
        "RPCENV_GetMsg() received: msg [type = 81, size = 16, sender = ********]",
        "RPCENV_FreeBuf() called",
        // EMU_getVEXAid
        "RPCENV_getVEXAid() called",
        // vexa_send_data, 5 bytes
        "RPCENV_GetBuf() called",
        "RPCENV_Send_Port( to_id = 0x0) called",
        "RPCENV_Send_Port() sent: msg [type = 0, size = 32, client_id = " + id + "]",
        "RPCENV_FreeBuf() called",
        // vexa_flow_control
        "RPCENV_GetBuf() called",
        "RPCENV_Send_Port( to_id = 0x0) called",
        "RPCENV_Send_Port() sent: msg [type = 0, size = 24, client_id = " + id + "]",
        "RPCENV_FreeBuf() called",
        // vexa_reset: the message, then one drain call on a quiet probe
        "RPCENV_GetBuf() called",
        "RPCENV_Send_Port( to_id = 0x0) called",
        "RPCENV_Send_Port() sent: msg [type = 0, size = 24, client_id = " + id + "]",
        "RPCENV_FreeBuf() called",
        "RPCENV_DiscardMsg() called",
        // EMU_disconnect
        "RPCENV_disconnect() called",
    };
    // Read after the disconnect, so that its closing line is included.
    std::vector<std::string> actual = log_texts("qlx770", 3);
    std::string both;
    // Runs to the end of the longer list and fills the shorter one with "(none)", so the report
    // shows surplus as well as missing lines. Pairs that differ are marked "!!"; after one lost
    // line the following pairs are usually marked too, so the first mark is the one to look at.
    for (size_t i = 0; i < expected.size() || i < actual.size(); ++i) {
        const std::string e = i < expected.size() ? expected[i] : "(none)";
        const std::string a = i < actual.size() ? actual[i] : "(none)";
        both += (same_line(e, a) ? "   " : "!! ") + e + "\n   " + a + "\n";
    }
    // Must be fatal, because the loop below indexes the actual lines by the expected count.
    ASSERT_EQ(expected.size(), actual.size()) << both;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(same_line(expected[i], actual[i])) << "line " << i << "\n" << both;
}

TEST_F(TraceLog, FailuresAreErrorRecords) {
    {
        // Failures are printed to standard output as well as logged; this keeps them out of the
        // test's own output.
        StdoutCapture quiet;
        EmuConnection c = EMU_connect_named("\\\\.\\QLX7703", "qlx770.out");
        ASSERT_EQ(0, c.id);
        EXPECT_EQ(-4, EMU_get_property(nullptr, nullptr, &c));
        EXPECT_EQ(3, EMU_disconnect(&c));
        RpcenvHandle* none = nullptr;
        // Returns 0 where a successful send returns 1. The connection is already closed and the
        // null handle names no service, yet the record is expected in the log of qlx770:3, as the
        // second of the two errors.
        EXPECT_EQ(0, vexa_send_data(none, 0, 0, 0, 0, 0, nullptr));
    }
    std::vector<std::string> lines = log_texts("qlx770", 3);
    std::vector<std::string> errors;
    for (const std::string& line : lines)
        if (line.find("E_RPCENV_") != std::string::npos) errors.push_back(line);
    ASSERT_EQ(2u, errors.size());
    // Compares from the first space on. Of the prefix before it, just the leading "rpcenv(" is
    // checked, below, so the rest of it may vary.
    EXPECT_EQ(" E_RPCENV_NULL(-4) Null parameter: Null parameter passed to RPCENV_Get_Property",
              errors[0].substr(errors[0].find(' ')));
    EXPECT_EQ("rpcenv(", errors[0].substr(0, 7));
    EXPECT_EQ(" E_RPCENV_FILEHANDLE(-2) Invalid file handle", errors[1].substr(errors[1].find(' ')));
}

// Two full sessions go into one log file, so the second opening has to append to it. The first
// round adds one to all three counters, the second to created and opened only, giving 1, 2 and 2.
// Like the whole-session test, it needs a process without an earlier opening.
TEST_F(TraceLog, TheLibraryIsInitialisedAtTheFirstOpeningOnly) {
    for (int round = 0; round < 2; ++round) {
        EmuConnection c = EMU_connect(3);
        ASSERT_EQ(0, c.id);
        EXPECT_EQ(3, EMU_disconnect(&c));
    }
    int initialised = 0, created = 0, opened = 0;
    for (const std::string& line : log_texts("qlx770", 3)) {
        // A comparison counts as 0 or 1, and it is made against the whole text, so other lines
        // that the second opening writes do not disturb the counts.
        initialised += line == "VARP_Initialize() called";
        created += line == "Created logger for VARP connection: qlx770:3";
        opened += line == "Opening brq_io at (qlx770:3)";
    }
    EXPECT_EQ(1, initialised);
    EXPECT_EQ(2, created);
    EXPECT_EQ(2, opened);
}
