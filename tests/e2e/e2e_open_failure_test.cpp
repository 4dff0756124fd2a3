// Every way the opening of a service can fail: the lines on standard output,
// nothing left open or loaded, and a later connect that works.
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

class OpenFailure : public E2eTest {
protected:
    // Connects device 3 and expects the opening to fail with these lines.
    void expect_failed_connect(const std::string& emuname, const std::string& mainname,
                               const std::string& printed) {
        EmuConnection c = {0, 1, 2, nullptr};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(EMU_ERR_CONNECT,
                      EMU_connect_named_ex(emuname.c_str(), mainname.c_str(), &c));
            out = capture.text();
        }
        EXPECT_EQ(printed, out);
        EXPECT_EQ(0xFFFF, c.id);
        EXPECT_EQ(nullptr, c.handle);
    }

    // After a failure: a connect of the default probe works (and is the first
    // to reach the version gate), and closes cleanly.
    void expect_later_connect_works() {
        EmuConnection c = EMU_connect(3);
        EXPECT_EQ(0, c.id);
        EXPECT_EQ(3, EMU_disconnect(&c));
    }
};

const std::string FAILED_QLX770_3 = "Failed to open i/o connection (qlx770:3)\n";

}  // namespace

TEST_F(OpenFailure, AdapterLibraryMissing) {
    expect_failed_connect("\\\\.\\NOLIB7", "nolib.out",
                          std::string("E_RPCENV_IO_ERROR(-6) No connection: Load of nolib") +
                              adapter_suffix() + " failed\n" +
                              "Failed to open i/o connection (nolib:7)\n");
    expect_later_connect_works();
}

// Faults injected into the entry points of the very module the library
// loads. After the failure the probe has no open connection, and once this
// test lets go of the module it is unloaded: the failed opening released it.
struct EntryFaultRow {
    const char* name;
    int32_t entry;
    const char* adapter_text;
};

class EntryFault : public OpenFailure, public ::testing::WithParamInterface<EntryFaultRow> {};

std::ostream& operator<<(std::ostream& out, const EntryFaultRow& row) { return out << row.name; }

const EntryFaultRow ENTRY_FAULTS[] = {
    {"open", QSIM_BRQ_IO_Open, "no probe on qlx770:3"},
    {"feature_array", QSIM_BRQ_IO_Get_Feature_Array, "feature array unreadable"},
    {"image_load", QSIM_BRQ_IO_Load_Application, "image rejected by the probe"},
};

TEST_P(EntryFault, IsReportedWithTheAdaptersTextAndLeavesNothing) {
    const EntryFaultRow& row = GetParam();
    {
        Sim sim;
        ASSERT_GT(sim.fail_entry(row.entry, row.adapter_text), 0);
        EmuConnection c = {0, 1, 2, nullptr};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(device_name(3).c_str(), "qlx770.out", &c));
            out = capture.text();
        }
        // The adapter's own text for the failing call, as it gave it.
        const std::string adapter_text = sim.last_error();
        EXPECT_NE(std::string::npos, adapter_text.find(row.adapter_text)) << adapter_text;
        EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: " + adapter_text + "\n" + FAILED_QLX770_3,
                  out);
        EXPECT_EQ(0xFFFF, c.id);
        EXPECT_EQ(nullptr, c.handle);
        EXPECT_EQ(0u, sim.connection_count());
        // Whatever was opened was closed again.
        EXPECT_EQ(sim.entry_calls(QSIM_BRQ_IO_Open) - (row.entry == QSIM_BRQ_IO_Open ? 1u : 0u),
                  sim.entry_calls(QSIM_BRQ_IO_Close));
    }
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
    expect_later_connect_works();
}

INSTANTIATE_TEST_SUITE_P(Entries, EntryFault, ::testing::ValuesIn(ENTRY_FAULTS),
                         [](const ::testing::TestParamInfo<EntryFaultRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(OpenFailure, HandshakeAnswerOfFiveBytes) {
    {
        Sim sim;
        ASSERT_GT(sim.set_fault(SimFault(QSIM_FAULT_HANDSHAKE_SIZE).value(5).sticky()), 0);
        expect_failed_connect(device_name(3), "qlx770.out",
                              "E_RPCENV_DEVICE(-9) Invalid device state: initialize failed\n" +
                                  FAILED_QLX770_3);
        EXPECT_EQ(0u, sim.connection_count());
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Close));
    }
    EXPECT_FALSE(module_loaded(std::string("qlx770") + adapter_suffix()));
    expect_later_connect_works();
}

TEST_F(OpenFailure, ProbeInState1) {
    // Not held by the test: afterwards the module must be gone entirely.
    expect_failed_connect("\\\\.\\QLX770_STATE1_4", "qlx770_state1.out",
                          "E_RPCENV_DEVICE(-9) Invalid device state\n"
                          "Failed to open i/o connection (qlx770_state1:_4)\n");
    EXPECT_FALSE(module_loaded(std::string("qlx770_state1") + adapter_suffix()));
    expect_later_connect_works();
}

TEST_F(OpenFailure, AFailedOpeningIsTriedAgainByTheNextConnect) {
    Sim sim;
    ASSERT_GT(sim.fail_entry(QSIM_BRQ_IO_Open, "busy"), 0);
    expect_failed_connect(device_name(3), "qlx770.out",
                          "E_RPCENV_IO_ERROR(-6) No connection: BRQ_IO_Open(h=0x00000000): busy\n" +
                              FAILED_QLX770_3);
    // Same emulator name: its entry stayed, without a service, and opens now.
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    EXPECT_EQ(2u, sim.entry_calls(QSIM_BRQ_IO_Open));
    EXPECT_EQ(3, EMU_disconnect(&c));
}
