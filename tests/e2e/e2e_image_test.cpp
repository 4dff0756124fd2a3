// Which firmware image an opening hands to the adapter: the three candidate
// files in the library's directory, in order. These tests create and remove
// qlx4xx.bin there, the last candidate of every service, so they hold a
// lock that keeps them from running beside each other.
#include <filesystem>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

class FirmwareImage : public E2eTest {
protected:
    void SetUp() override { remove_images(); }
    void TearDown() override { remove_images(); }
    void remove_images() {
        for (const char* name : {"cand4xxa.bin", "cand4xx.bin", "qlx4xx.bin"}) {
            std::error_code ignored;
            std::filesystem::remove(in_bin(name), ignored);
        }
    }
    void write_image(const char* name) {
        qlx_test::write_binary(in_bin(name), "qlx770-image 1\n");
    }
    // The image path the probe was given by a connect of stem cand4xxa.
    std::string loaded_image(Sim& sim) {
        EmuConnection c = {};
        EXPECT_EQ(0, EMU_connect_named_ex("\\\\.\\CAND4XXA8", "cand4xxa.out", &c));
        std::string path = sim.newest().image_path;
        EXPECT_EQ(3, EMU_disconnect(&c));
        return path;
    }
};

}  // namespace

TEST_F(FirmwareImage, CandidatesAreTriedInOrder) {
    Sim sim("cand4xxa");
    write_image("qlx4xx.bin");
    EXPECT_EQ(in_bin("qlx4xx.bin"), loaded_image(sim));
    // The stem cut at its "4xx", then "4xx.bin".
    write_image("cand4xx.bin");
    EXPECT_EQ(in_bin("cand4xx.bin"), loaded_image(sim));
    write_image("cand4xxa.bin");
    EXPECT_EQ(in_bin("cand4xxa.bin"), loaded_image(sim));
}

TEST_F(FirmwareImage, NoneOfTheCandidatesExists) {
    {
        Sim sim("noimage");
        EmuConnection c = {};
        std::string out;
        {
            StdoutCapture capture;
            EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex("\\\\.\\NOIMAGE5", "noimage.out", &c));
            out = capture.text();
        }
        EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: Failed to find .bin file in the kelpo "
                  "directory.\n"
                  "Failed to open i/o connection (noimage:5)\n",
                  out);
        EXPECT_EQ(0u, sim.connection_count());
        EXPECT_EQ(0u, sim.entry_calls(QSIM_BRQ_IO_Load_Application));
        EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Close));
    }
    EXPECT_FALSE(module_loaded(std::string("noimage") + adapter_suffix()));
    // A stem without "4xx" looks for <stem>4xx.bin second.
    write_image("qlx4xx.bin");
    qlx_test::write_binary(in_bin("noimage4xx.bin"), "qlx770-image 1\n");
    Sim sim("noimage");
    EmuConnection c = {};
    EXPECT_EQ(0, EMU_connect_named_ex("\\\\.\\NOIMAGE5", "noimage.out", &c));
    EXPECT_EQ(in_bin("noimage4xx.bin"), sim.newest().image_path);
    EXPECT_EQ(3, EMU_disconnect(&c));
    std::error_code ignored;
    std::filesystem::remove(in_bin("noimage4xx.bin"), ignored);
}
