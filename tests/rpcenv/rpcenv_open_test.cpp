// Service opening over the simulated probe, through the library's own
// layers (linked statically here, so the opening's out-slots can be seen):
// the loader state, the disconnect of nothing, the image path bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adapter/loader_io.h"
#include "common/source/source_utilities/uDll.h"
#include "platform/file_system.h"
#include "qlx770_sim.h"
#include "rpcenv/rpcenv_open.h"
#include "support/scratch_directory.h"
#include "support/test_os.h"

using namespace QZ_VRN;

namespace {

// The openings write the diagnostic log: into a directory of this test's own.
class OpeningTest : public testing::Test {
protected:
    OpeningTest() {
        qlx_test::set_temporary_directory(scratch_.path() + platform::path_separator());
    }
    qlx_test::ScratchDirectory scratch_;
};

// The simulated probe module the opening loads, reached by the same name.
class SimModule {
public:
    explicit SimModule(const std::string& stem) : dll_(nullptr, -1) {
        std::string name = stem + platform::adapter_library_suffix();
        EXPECT_TRUE(dll_.Load(name.c_str(), -1)) << dll_.LastError();
        connection_count = reinterpret_cast<uint32_t(QSIM_CALL*)()>(
            dll_.GetSymbol("qsim_connection_count"));
        event_kind_count = reinterpret_cast<uint32_t(QSIM_CALL*)(int32_t)>(
            dll_.GetSymbol("qsim_event_kind_count"));
        EXPECT_TRUE(connection_count && event_kind_count);
    }
    uint32_t(QSIM_CALL* connection_count)() = nullptr;
    uint32_t(QSIM_CALL* event_kind_count)(int32_t) = nullptr;

private:
    uDll dll_;
};

}  // namespace

TEST_F(OpeningTest, AProbeInItsLoaderOpensWithoutAHandshake) {
    SimModule sim("qlx770_loader");
    RpcenvHandle* handle = reinterpret_cast<RpcenvHandle*>(1);
    loader_io* loader = reinterpret_cast<loader_io*>(1);
    ASSERT_EQ(1, RPCENV_Open_Named_Service("qlx770_loader:1", &handle, &loader, "brq_io"));
    ASSERT_NE(nullptr, handle);
    ASSERT_NE(nullptr, loader);
    EXPECT_EQ(RPCENV_KIND_CLIENT, handle->kind);
    EXPECT_EQ("qlx770_loader:1", handle->name);
    EXPECT_EQ(0u, handle->client_id);
    EXPECT_EQ(0u, sim.event_kind_count(QSIM_EVENT_HANDSHAKE));
    EXPECT_EQ(1u, sim.connection_count());

    // The loader object drives the probe's loader; starting the program is
    // followed by the handshake, after which the handle has its client id.
    EXPECT_TRUE(loader->Connect());
    loader->Execute(0);
    EXPECT_EQ(1u, sim.event_kind_count(QSIM_EVENT_HANDSHAKE));
    EXPECT_NE(0u, handle->client_id);
    loader->Close();

    RPCENV_disconnect(handle);
    EXPECT_EQ(0u, sim.connection_count());
}

TEST_F(OpeningTest, NullArgumentsAreRefusedAndReported) {
    RpcenvHandle* handle = nullptr;
    loader_io* loader = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, RPCENV_Open_Named_Service(nullptr, &handle, &loader, "brq_io"));
    EXPECT_EQ(0, RPCENV_Open_Named_Service("qlx770:3", nullptr, &loader, "brq_io"));
    EXPECT_EQ(0, RPCENV_Open_Named_Service("qlx770:3", &handle, nullptr, "brq_io"));
    EXPECT_EQ(0, RPCENV_Open_Named_Service("qlx770:3", &handle, &loader, nullptr));
    EXPECT_EQ("E_RPCENV_PARAM(-10) Invalid parameter\n"
              "E_RPCENV_PARAM(-10) Invalid parameter\n"
              "E_RPCENV_PARAM(-10) Invalid parameter\n"
              "E_RPCENV_PARAM(-10) Invalid parameter\n",
              testing::internal::GetCapturedStdout());
}

TEST(Disconnect, OfNoHandleIsReported) {
    testing::internal::CaptureStdout();
    RPCENV_disconnect(nullptr);
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n",
              testing::internal::GetCapturedStdout());
}

TEST(VarpInitialize, OncePerProcess) {
    EXPECT_EQ(1, VARP_Initialize());
    EXPECT_EQ(1, VARP_Initialize());
}

TEST(AdapterLibraryName, StemAndPlatformSuffix) {
    EXPECT_EQ(std::string("qlx770") + platform::adapter_library_suffix(),
              adapter_library_name("qlx770:3"));
    EXPECT_EQ(std::string("qlx770") + platform::adapter_library_suffix(),
              adapter_library_name("qlx770"));
    EXPECT_EQ(std::string(platform::adapter_library_suffix()), adapter_library_name(":3"));
}

TEST(FindFirmwareImage, APathThatDoesNotFitStopsTheSearch) {
    // qlx770.bin exists in the test's directory; with a buffer one byte too
    // small for its path the search stops instead of trying the others.
    char path[FIRMWARE_IMAGE_PATH_SIZE];
    ASSERT_EQ(FirmwareImageSearch::found, search_firmware_image("qlx770:3", path, sizeof path));
    const std::string found = path;
    EXPECT_EQ(FirmwareImageSearch::found,
              search_firmware_image("qlx770:3", path, static_cast<uint32_t>(found.size() + 1)));
    EXPECT_EQ(FirmwareImageSearch::too_long,
              search_firmware_image("qlx770:3", path, static_cast<uint32_t>(found.size())));
    EXPECT_STREQ("", path);
    // A stem of 600 letters makes every candidate longer than 511 characters.
    std::string long_name = std::string(600, 'q') + ":1";
    EXPECT_EQ(FirmwareImageSearch::too_long,
              search_firmware_image(long_name.c_str(), path, sizeof path));
}
