// Every adapter entry point the library calls, failed by the simulated
// probe at the step where it is called: the connect's result, the exact
// lines on standard output, the caller's record, nothing left open or
// loaded, and a next connect that works. Leaks are LeakSanitizer's part in
// the sanitize build (the whole process is checked at exit).
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const std::string FAILED = "Failed to open i/o connection (qlx770:3)\n";
const std::string IO_ERROR = "E_RPCENV_IO_ERROR(-6) No connection: ";

struct FaultRow {
    const char* name;
    int32_t entry;   // qsim_entry failed
    uint32_t nth;    // its nth call from the start of the connect
    int32_t code;    // what it answers
    int32_t result;  // EMU_connect_named_ex
    std::string printed;
    // Whether the probe still has the connection after the connect: only
    // when the fault was in the adapter's own close.
    bool left_open;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) { return out << row.name; }

const char* const TEXT = "injected by the reliability matrix";
// The probe names the entry point and the connection before the text.
std::string adapter_text(const char* entry, bool has_handle = true) {
    return std::string(entry) + (has_handle ? "(h=0x00b10001): " : "(h=0x00000000): ") + TEXT;
}
const std::string SEND = adapter_text("BRQ_IO_Send_V2");
const std::string RECEIVE = adapter_text("BRQ_IO_Receive");

const FaultRow ROWS[] = {
    // Opening the service (every step that reaches the adapter).
    {"open", QSIM_BRQ_IO_Open, 1, -10, EMU_ERR_CONNECT,
     IO_ERROR + adapter_text("BRQ_IO_Open", false) + "\n" + FAILED, false},
    {"feature_array", QSIM_BRQ_IO_Get_Feature_Array, 1, -10, EMU_ERR_CONNECT,
     IO_ERROR + adapter_text("BRQ_IO_Get_Feature_Array") + "\n" + FAILED, false},
    {"image_load", QSIM_BRQ_IO_Load_Application, 1, -3, EMU_ERR_CONNECT,
     IO_ERROR + adapter_text("BRQ_IO_Load_Application") + "\n" + FAILED, false},
    // A state is not an error code: -10 is a state the opening refuses.
    {"state", QSIM_BRQ_IO_Get_State, 1, -10, EMU_ERR_CONNECT,
     "E_RPCENV_DEVICE(-9) Invalid device state\n" + FAILED, false},
    {"handshake_send", QSIM_BRQ_IO_Send_V2, 1, -6, EMU_ERR_CONNECT,
     IO_ERROR + SEND + "\n" + FAILED, false},
    {"handshake_receive", QSIM_BRQ_IO_Receive, 1, -6, EMU_ERR_CONNECT,
     IO_ERROR + RECEIVE + "\n" + FAILED, false},
    // After the opening: the scan-interface lookup fails, which the
    // transport reports; the reference is dropped and the service closed.
    {"lookup_send", QSIM_BRQ_IO_Send_V2, 2, -6, EMU_ERR_CONNECT, IO_ERROR + SEND + "\n",
     false},
    {"lookup_receive", QSIM_BRQ_IO_Receive, 2, -6, EMU_ERR_CONNECT,
     IO_ERROR + RECEIVE + "\n", false},
    // The version gate reads the property through the adapter: no text, no
    // version.
    {"firmware_version", QSIM_BRQ_IO_Get_Firmware_Version, 1, -10, EMU_ERR_FIRMWARE_VERSION, "",
     false},
};

class FaultMatrix : public E2eTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(FaultMatrix, FailsCleanlyAndTheNextConnectWorks) {
    const FaultRow& row = GetParam();
    {
        Sim sim;
        ASSERT_GT(sim.fail_entry(row.entry, TEXT, row.code, row.nth), 0);
        EmuConnection c = {1, 2, 3, nullptr};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(row.result, EMU_connect_named_ex(device_name(3).c_str(), "qlx770.out", &c));
            out = capture.text();
        }
        EXPECT_EQ(row.printed, out);
        EXPECT_EQ(0xFFFF, c.id);
        EXPECT_EQ(0, c.pid);
        EXPECT_EQ(0, c.sid);
        EXPECT_EQ(nullptr, c.handle);
        EXPECT_EQ(0u, sim.connection_count());
        const uint32_t opened = sim.entry_calls(QSIM_BRQ_IO_Open) - (row.entry == QSIM_BRQ_IO_Open);
        EXPECT_EQ(opened, sim.entry_calls(QSIM_BRQ_IO_Close));
    }
    // The test's own reference was the last: the library let go of the
    // adapter library.
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));

    Sim sim;
    EmuConnection c = EMU_connect(3);
    EXPECT_EQ(0, c.id);
    EXPECT_NE(nullptr, c.handle);
    EXPECT_EQ(1u, sim.connection_count());
    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_EQ(0u, sim.connection_count());
}

INSTANTIATE_TEST_SUITE_P(Entries, FaultMatrix, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

class FaultOutsideConnect : public E2eTest {};

// A probe that takes a local-id request badly: the id is not examined, the
// reply port becomes 0, and the probe still answers the lookup (replies go
// by the port the call names).
TEST_F(FaultOutsideConnect, LocalIdFailureGivesPortZero) {
    Sim sim;
    ASSERT_GT(sim.fail_entry(QSIM_BRQ_IO_Local_Id, TEXT, -10, 1), 0);
    EmuConnection c = {1, 2, 3, nullptr};
    std::string out;
    int32_t result = 0;
    {
        StdoutCapture capture;
        result = EMU_connect_named_ex(device_name(3).c_str(), "qlx770.out", &c);
        out = capture.text();
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ("", out);
    EXPECT_EQ(0, c.id);
    EXPECT_EQ(0, c.pid);
    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_EQ(0u, sim.connection_count());
}

// The adapter's close failing is the adapter's business: the library calls
// it once, drops its connection and unloads the library all the same.
TEST_F(FaultOutsideConnect, CloseFailureStillReleasesEverything) {
    {
        Sim sim;
        EmuConnection c = EMU_connect(3);
        ASSERT_EQ(0, c.id);
        ASSERT_GT(sim.fail_entry(QSIM_BRQ_IO_Close, TEXT, -10, 1), 0);
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(3, EMU_disconnect(&c));
            out = capture.text();
        }
        EXPECT_EQ("", out);
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Close));
        sim.reset();  // the probe's side of the refused close
    }
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
    Sim sim;
    EmuConnection c = EMU_connect(3);
    EXPECT_EQ(0, c.id);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

// The handshake answered with nothing at all: the wait for it ends (the
// adapter answers "no message"), the opening fails and closes.
TEST_F(FaultOutsideConnect, HandshakeWithoutAnswer) {
    {
        Sim sim;
        ASSERT_GT(sim.set_fault(SimFault(QSIM_FAULT_HANDSHAKE_SIZE).sticky()), 0);
        EmuConnection c = {1, 2, 3, nullptr};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(EMU_ERR_CONNECT,
                      EMU_connect_named_ex(device_name(3).c_str(), "qlx770.out", &c));
            out = capture.text();
        }
        EXPECT_EQ(IO_ERROR + "BRQ_IO_Receive(h=0x00b10001): no message queued\n" + FAILED, out);
        EXPECT_EQ(0u, sim.connection_count());
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Close));
    }
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
}

}  // namespace
