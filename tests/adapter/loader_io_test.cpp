// The loader bridge over a state block of the test's own: each operation
// reaches its function with the context first, missing functions are
// operations not offered, and starting the program runs the handshake.
#include <gtest/gtest.h>

#include "adapter/loader_io.h"
#include "support/scripted_connection.h"

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

// What the block functions were called with, and the value they return next. An answer of 0 counts
// as success; the tests use -5 and 1 as failures.
struct BlockLog {
    std::vector<std::string> calls;
    int32_t answer = 0;
};
// The block functions are plain functions that receive only the integer context, so they reach the
// running test's log through this pointer. Each test must set it before using a block with
// functions, as the log is a local of that test.
BlockLog* block_log = nullptr;

// Numbers are written in decimal, so an address passed as 0x300 reads 768 in the expected calls.
std::string text_of(const char* name, uintptr_t context, std::initializer_list<uintptr_t> values) {
    std::string t = std::string(name) + "(" + std::to_string(context);
    for (uintptr_t v : values) t += "," + std::to_string(v);
    return t + ")";
}

int32_t QLX_CALL block_connect(uintptr_t context) {
    block_log->calls.push_back(text_of("connect", context, {}));
    return block_log->answer;
}
int32_t QLX_CALL block_write(uintptr_t context, uintptr_t a, uintptr_t b, uintptr_t c) {
    block_log->calls.push_back(text_of("write", context, {a, b, c}));
    return block_log->answer;
}
int32_t QLX_CALL block_read(uintptr_t context, uintptr_t a, uintptr_t b, uintptr_t c) {
    block_log->calls.push_back(text_of("read", context, {a, b, c}));
    return block_log->answer;
}
int32_t QLX_CALL block_fill(uintptr_t context, uintptr_t a, uintptr_t b, uintptr_t c) {
    block_log->calls.push_back(text_of("fill", context, {a, b, c}));
    return block_log->answer;
}
int32_t QLX_CALL block_start(uintptr_t context, uintptr_t entry) {
    block_log->calls.push_back(text_of("start", context, {entry}));
    return block_log->answer;
}
// Always returns 0 and ignores the answer, so closing works even after a test has made the other
// functions fail.
int32_t QLX_CALL block_close(uintptr_t context) {
    block_log->calls.push_back(text_of("close", context, {}));
    return 0;
}

// The context 77 is an arbitrary value that has to come back as the first argument of every call.
// The functions are listed by position, so their order must match the fields of the block.
LoaderStateBlock full_block() {
    return LoaderStateBlock{LOADER_BLOCK_MAGIC, 0, 77,        block_connect, block_write,
                            block_read,         block_fill, block_start, block_close};
}

}  // namespace

TEST(LoaderIo, OperationsReachTheBlockFunctionsWithTheContextFirst) {
    BlockLog log;
    block_log = &log;
    LoaderStateBlock block = full_block();
    // Allocated with new because Close() frees the object itself; it must be called exactly once,
    // and the pointer is dead afterwards.
    loader_io* io = new loader_io_brq(&block, nullptr);
    uint8_t buffer[4];
    uintptr_t b = reinterpret_cast<uintptr_t>(buffer);
    EXPECT_TRUE(io->Connect());
    // Returns 0 and reaches no block function: the expected calls have nothing between the first
    // connect and the read.
    EXPECT_EQ(0u, io->AllocateMemory("text", 100, 4));
    EXPECT_TRUE(io->ReadMemory(buffer, 0x100, 4));
    EXPECT_TRUE(io->WriteMemory(buffer, 0x200, 4));
    // The arguments appear in the log as 768, 16 and 170, the last being 0xAA.
    EXPECT_TRUE(io->FillMemory(0x300, 16, 0xAA));
    // Also leaves no trace in the expected calls.
    io->Notify(1, 2);
    // From here the functions report failure. The calls are still made and logged, but the bridge
    // turns the code into false.
    log.answer = -5;
    EXPECT_FALSE(io->Connect());
    EXPECT_FALSE(io->ReadMemory(buffer, 0x100, 4));
    io->Close();  // frees the object (the sanitizers would see a leak otherwise)
    std::vector<std::string> expected = {
        "connect(77)",
        text_of("read", 77, {b, 0x100, 4}),
        text_of("write", 77, {b, 0x200, 4}),
        "fill(77,768,16,170)",
        "connect(77)",
        text_of("read", 77, {b, 0x100, 4}),
        "close(77)",
    };
    EXPECT_EQ(expected, log.calls);
}

TEST(LoaderIo, MissingBlockOrFunctionsAreOperationsNotOffered) {
    BlockLog log;
    block_log = &log;
    // A block with the right magic and context whose functions are all null, next to no block at
    // all; both must behave the same.
    LoaderStateBlock empty = {LOADER_BLOCK_MAGIC, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    LoaderStateBlock* blocks[] = {nullptr, &empty};
    for (LoaderStateBlock* block : blocks) {
        loader_io* io = new loader_io_brq(block, nullptr);
        uint8_t buffer[4];
        EXPECT_FALSE(io->Connect());
        EXPECT_FALSE(io->ReadMemory(buffer, 0, 4));
        EXPECT_FALSE(io->WriteMemory(buffer, 0, 4));
        EXPECT_FALSE(io->FillMemory(0, 4, 0));
        // With no start function and no handle this has to come back without a crash and without a
        // call.
        io->Execute(0x1000);
        io->Close();
    }
    EXPECT_TRUE(log.calls.empty());
}

TEST(LoaderIo, StartedProgramIsFollowedByTheHandshake) {
    BlockLog log;
    block_log = &log;
    LoaderStateBlock block = full_block();
    ScriptedService s(0);
    // Queued before the start, because the handshake reads its answer within Execute.
    s.connection.queue(1, le32(0x00C1D00A));
    loader_io* io = new loader_io_brq(&block, s.handle);
    io->Execute(0x8000);
    // The four bytes of the answer are taken as a little-endian number and kept as the client id.
    EXPECT_EQ(0x00C1D00Au, s.handle->client_id);
    ASSERT_EQ(1u, s.connection.sent.size());
    // The handshake sends one packet, whose whole content is this value in little-endian order.
    EXPECT_TRUE(same_bytes(le32(0xECCCECCC), s.connection.sent[0].bytes));

    // A start that fails runs no handshake.
    log.answer = 1;
    io->Execute(0x8000);
    // Still the one packet from the first start.
    EXPECT_EQ(1u, s.connection.sent.size());
    io->Close();
    // Both starts reached the block, with 0x8000 logged as 32768; the failure of the second was
    // seen only in its answer.
    EXPECT_EQ((std::vector<std::string>{"start(77,32768)", "start(77,32768)", "close(77)"}),
              log.calls);
}

TEST(LoaderIo, HandshakeFailureIsReportedAndGoesNoFurther) {
    BlockLog log;
    block_log = &log;
    LoaderStateBlock block = full_block();
    ScriptedService s(0);
    // Nothing is queued on the connection, so the handshake finds no answer, and this text
    // supplies the reason in the printed message.
    s.connection.error_text = "probe silent";
    loader_io* io = new loader_io_brq(&block, s.handle);
    // Execute returns no result, so standard output is where the failure can be observed.
    testing::internal::CaptureStdout();
    io->Execute(0x8000);  // the answer never comes: -9
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: probe silent\n",
              testing::internal::GetCapturedStdout());
    // No handle at all is refused the same way.
    loader_io* orphan = new loader_io_brq(&block, nullptr);
    testing::internal::CaptureStdout();
    // The start itself succeeds, as the block still answers 0; it is the handshake after it that
    // has no handle to work with.
    orphan->Execute(0x8000);
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n", testing::internal::GetCapturedStdout());
    orphan->Close();
    io->Close();
}
