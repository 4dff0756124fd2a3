// The firmware version gate of the first connect of a process. Every row is
// its own process (the gate runs once per process), with its own image and
// its own copy of the simulated probe's adapter library named after the
// row's stem.
#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

struct GateRow {
    const char* stem;     // adapter library <stem>_io, image <stem>.bin
    const char* version;  // the probe's version text
    int32_t result;
};

std::ostream& operator<<(std::ostream& out, const GateRow& row) {
    return out << row.stem << " \"" << row.version << "\"";
}

const GateRow GATE_ROWS[] = {
    {"vgate0", "QLX770 firmware 1.0.0.6", 0},
    {"vgate1", "QLX770 firmware 1.0.0.5", EMU_ERR_FIRMWARE_VERSION},
    {"vgate2", "1.0.0.6", EMU_ERR_FIRMWARE_VERSION},             // no space
    {"vgate3", "QLX770 1.2", 0},                                 // missing pieces are 0
    {"vgate4", "QLX770 1.256.0.5", EMU_ERR_FIRMWARE_VERSION},    // 256 keeps its low 8 bits
    {"vgate5", "QLX770 0x1.0.0.6", 0},                           // hexadecimal piece
    {"vgate6", "QLX770 firmware build 1.0.0.6", 0},              // only the last word counts
    {"vgate7", "QLX770 1.0.0.6.9", 0},                           // the fourth piece keeps its dots
    {"vgate8", "QLX770 firmware 0.255.255.255", EMU_ERR_FIRMWARE_VERSION},
    {"vgate9", "QLX770 firmware 2", 0},
};

class VersionGate : public E2eTest, public ::testing::WithParamInterface<GateRow> {
protected:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
    void write_image(const std::string& stem, const std::string& version) {
        image_ = in_bin(stem + ".bin");
        qlx_test::write_binary(image_, "qlx770-image 1\nversion " + version + "\n");
    }
    std::string image_;
};

}  // namespace

TEST_P(VersionGate, DecidesTheFirstConnect) {
    const GateRow& row = GetParam();
    write_image(row.stem, row.version);
    std::string emuname = std::string("\\\\.\\") + row.stem + "_1";
    Sim sim(row.stem);
    EmuConnection c = {};
    std::string out;
    {
        StdoutCapture capture;
        EXPECT_EQ(row.result, EMU_connect_named_ex(emuname.c_str(), (std::string(row.stem) + ".out").c_str(), &c));
        out = capture.text();
    }
    EXPECT_EQ("", out);
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Get_Firmware_Version));
    if (row.result == 0) {
        EXPECT_EQ(0, c.id);
        EXPECT_EQ(1u, sim.connection_count());
        EXPECT_EQ(3, EMU_disconnect(&c));
    } else {
        // Not connected, and the reference the gate dropped closed the service.
        EXPECT_EQ(0xFFFF, c.id);
        EXPECT_EQ(nullptr, c.handle);
        EXPECT_EQ(0u, sim.connection_count());
    }

    // The gate never runs again in this process, whatever it decided.
    EmuConnection again = {};
    EXPECT_EQ(0, EMU_connect_named_ex(emuname.c_str(), (std::string(row.stem) + ".out").c_str(), &again));
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Get_Firmware_Version));
    EXPECT_EQ(3, EMU_disconnect(&again));
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionGate, ::testing::ValuesIn(GATE_ROWS));

class OldFirmware : public E2eTest {};

TEST_F(OldFirmware, TheShippedOldImageFailsTheGateOnce) {
    Sim sim("qlx770_old");
    EmuConnection c = {};
    EXPECT_EQ(EMU_ERR_FIRMWARE_VERSION,
              EMU_connect_named_ex("\\\\.\\QLX770_OLD2", "qlx770_old.out", &c));
    EXPECT_EQ(0u, sim.connection_count());
    EXPECT_EQ(0, EMU_connect_named_ex("\\\\.\\QLX770_OLD2", "qlx770_old.out", &c));
    EXPECT_EQ(0, c.id);
    EXPECT_EQ(3, EMU_disconnect(&c));
}
