// Every input the fuzzers ever crashed or leaked on (fuzz/regressions/) and
// every seed (fuzz/corpus/), replayed through the same harnesses the fuzz
// targets use, in the test build of each platform: under AddressSanitizer
// and LeakSanitizer in the sanitize build, under Wine for the DLL's code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "receive_session.h"
#include "reliability/temporary_directory.h"
#include "xdr_fuzz_shapes.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<fs::path> inputs_of(const std::string& kind, const std::string& target) {
    std::vector<fs::path> found;
    const fs::path dir = fs::path(QLX_FUZZ_DIRECTORY) / kind / target;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The harnesses open a session, whose diagnostic log is the test's own.
class FuzzRegression : public qlx_test::OwnTemporaryDirectory {};
class FuzzReplay : public qlx_test::OwnTemporaryDirectory {};

}  // namespace

// The two inputs the receive fuzzer found, named for what they do.
TEST_F(FuzzRegression, ReceiveInputsFoundByTheFuzzer) {
    const auto inputs = inputs_of("regressions", "receive");
    ASSERT_GE(inputs.size(), 2u) << "fuzz/regressions/receive is missing";
    ASSERT_TRUE(receive_fuzz::open_session());
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        receive_fuzz::run_input(input.data(), input.size());
        // The session survives it: a plain call still works.
        EmuConnection echo = receive_fuzz::session_record();
        echo.id = 2;
        uint32_t word = 0x600D, back = 0;
        EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25));
        EXPECT_EQ(word, back);
    }
}

// The probe's host service (object 0) told to write an empty block: it
// passes the call on to the probe, whose simulator copied from the empty
// block's null data pointer.
TEST_F(FuzzRegression, EmptyBlockWrittenThroughTheHostService) {
    ASSERT_TRUE(receive_fuzz::open_session());
    // Call header: object 0, method 4, direction 1, reply port 0, sequence
    // 0; arguments: a block of 0 bytes, address 0.
    const Bytes message = {0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes input = receive_fuzz::join_messages({message});
    EXPECT_EQ(0u, receive_fuzz::run_input(input.data(), input.size()));
}

// The probe reads a block through the host service (method 6) while the
// host's own read of a block through it waits: the outer read overwrote the
// inner one's result without releasing its data.
TEST_F(FuzzRegression, NestedBlockReadsReleaseBothBlocks) {
    ASSERT_TRUE(receive_fuzz::open_session());
    const uint16_t probe_port = 0x0E00;
    // Object 0, method 6, direction 1, replies to the probe's port; reads 4
    // bytes at address 0.
    const Bytes read = {0, 0, 6, 1, uint8_t(probe_port & 0xFF), uint8_t(probe_port >> 8), 1, 0,
                        0, 0, 0, 0, 0, 0, 0, 4};
    // Two reads queued: the second arrives while the first one's own call
    // to the probe waits.
    const Bytes input = receive_fuzz::join_messages({read, read});
    receive_fuzz::run_input(input.data(), input.size());
    // LeakSanitizer (sanitize build) checks at exit that nothing is lost.
}

TEST_F(FuzzReplay, EverySeedOfTheReceivePath) {
    ASSERT_TRUE(receive_fuzz::open_session());
    const auto inputs = inputs_of("corpus", "receive");
    ASSERT_FALSE(inputs.empty());
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        receive_fuzz::run_input(input.data(), input.size());
    }
}

TEST_F(FuzzReplay, EverySeedAndRegressionOfTheXdrDecoder) {
    auto inputs = inputs_of("corpus", "xdr_decode");
    const auto regressions = inputs_of("regressions", "xdr_decode");
    inputs.insert(inputs.end(), regressions.begin(), regressions.end());
    ASSERT_FALSE(inputs.empty());
    int decoded = 0;
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const Bytes input = read_file(path);
        decoded += xdr_fuzz::run_input(input.data(), input.size());
    }
    // Seeds are well-formed examples of their shapes: most decode.
    EXPECT_GT(decoded, int(inputs.size()) / 2);
}

// The examples of every shape decode in both byte orders, and decoding
// every cut-short prefix of them fails cleanly (frees everything).
TEST_F(FuzzReplay, EveryShapeRoundTripsAndEveryPrefixFailsCleanly) {
    for (uint32_t shape = 0; shape < xdr_fuzz::shape_count(); ++shape) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(std::string(xdr_fuzz::shape_name(shape)) + (little ? " lsb" : " msb"));
            const Bytes input = xdr_fuzz::example_input(shape, little);
            // Through the indirect rule xdr_opaque asks for 0xFFFFFFFF bytes,
            // which no stream holds: its example cannot decode.
            const bool decodable = std::string(xdr_fuzz::shape_name(shape)) != "indirect_opaque";
            EXPECT_EQ(decodable ? 1 : 0, xdr_fuzz::run_input(input.data(), input.size()));
            for (size_t cut = 1; cut < input.size(); ++cut) xdr_fuzz::run_input(input.data(), cut);
        }
    }
}
