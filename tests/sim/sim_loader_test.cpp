// A probe waiting in its loader: the state block and its functions over the
// simulated target memory; start lets the handshake through.
#include <cstring>

#include "sim_fixture.h"

namespace {

// The block as the host reads it: two 32-bit words, then pointer-sized ones.
extern "C" {
typedef int32_t (QSIM_CALL *connect_fn)(uintptr_t);
// Shared by three functions whose arguments differ: write and read take context, host buffer,
// target address and length; fill takes context, target address, length and value.
typedef int32_t (QSIM_CALL *access_fn)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
typedef int32_t (QSIM_CALL *start_fn)(uintptr_t, uintptr_t);
typedef int32_t (QSIM_CALL *close_fn)(uintptr_t);
}
struct Block {
    uint32_t magic;
    // Together with magic this makes 8 bytes, so the pointer-sized fields start aligned in 32-bit
    // and 64-bit builds without padding. With 4-byte pointers context is at 8 and close at 8 + 6 *
    // 4 = 32.
    uint32_t spare;
    uintptr_t context;
    connect_fn connect;
    access_fn write;
    access_fn read;
    access_fn fill;
    start_fn start;
    close_fn close;
};

}  // namespace

TEST_F(SimTest, LoaderBlockWorksOnTargetMemoryAndStartRunsTheFirmware) {
    uint32_t h = open("qlx770_loader.bin");
    void* raw = nullptr;
    ASSERT_EQ(2, BRQ_IO_Get_State(h, &raw));
    ASSERT_NE(nullptr, raw);
    Block* b = static_cast<Block*>(raw);
    EXPECT_EQ(0x0FACE0FFu, b->magic);
    if (sizeof(void*) == 4) {
        // The 32-bit layout: offsets 0, 4, 8, ... 32.
        const uint8_t* base = static_cast<const uint8_t*>(raw);
        EXPECT_EQ(8, reinterpret_cast<const uint8_t*>(&b->context) - base);
        EXPECT_EQ(32, reinterpret_cast<const uint8_t*>(&b->close) - base);
    }

    // The handshake is not answered while the probe waits in its loader.
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    EXPECT_EQ(-9, receive(h).result);

    uint8_t image[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(QSIM_ERR_LOADER, b->write(b->context, uintptr_t(image), 0x200, 6));  // not connected
    ASSERT_EQ(0, b->connect(b->context));
    ASSERT_EQ(0, b->write(b->context, uintptr_t(image), 0x200, 6));
    // Continues right behind the six written bytes; just the low byte of 0x1AB, 0xAB, is stored.
    ASSERT_EQ(0, b->fill(b->context, 0x206, 2, 0x1AB));
    uint8_t back[8] = {};
    ASSERT_EQ(0, b->read(b->context, uintptr_t(back), 0x200, 8));
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 5, 6, 0xAB, 0xAB}, Bytes(back, back + 8)));
    // Ranges that leave the target's memory are refused: 0xFFFC + 8 crosses 0x10000, and
    // 0xFFFFFFF0 + 0x20 runs over the end of 32-bit addresses.
    EXPECT_EQ(QSIM_ERR_LOADER, b->read(b->context, uintptr_t(back), 0xFFFC, 8));
    EXPECT_EQ(QSIM_ERR_LOADER, b->fill(b->context, 0xFFFFFFF0u, 0x20, 0));
    EXPECT_EQ(QSIM_ERR_HANDLE, b->connect(0x999));

    // Takes the probe out of its loader: the state becomes 0, no block is handed out and a
    // handshake is answered. The old block can still be called, but write now answers
    // QSIM_ERR_STATE.
    ASSERT_EQ(0, b->start(b->context, 0x200));
    EXPECT_EQ(0, BRQ_IO_Get_State(h, &raw));
    EXPECT_EQ(nullptr, raw);
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    Received r = receive(h);
    EXPECT_EQ(1u, r.type);
    EXPECT_TRUE(same_bytes(le32(0x00C1D000), r.bytes));
    EXPECT_EQ(QSIM_ERR_STATE, b->write(b->context, uintptr_t(image), 0x200, 6));
    EXPECT_EQ(0, b->close(b->context));

    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0x200u, info.start_entry);
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_LOADER_START));
    // Refused calls count as well: one before connect, one that wrote, one after start.
    EXPECT_EQ(3u, qsim_entry_calls(QSIM_LOADER_WRITE));
    uint8_t direct[2];
    ASSERT_EQ(0, qsim_read_memory(h, 0x204, direct, 2));
    EXPECT_TRUE(same_bytes({5, 6}, Bytes(direct, direct + 2)));
    qsim_call_record rec;
    bool found = false;
    // A nonzero answer past the last record ends the loop. The first fill found is the one at
    // 0x206, not the refused one made after it.
    for (uint32_t i = 0; qsim_get_call(i, &rec) == 0; ++i)
        if (rec.entry == QSIM_LOADER_FILL) {
            found = true;
            EXPECT_STREQ("address=0x00000206 length=2 value=0x1ab", rec.arguments);
            break;
        }
    EXPECT_TRUE(found);
}

TEST_F(SimTest, StateOneAfterLoadAndNoFirmwareBefore) {
    uint32_t h = open("qlx770_state1.bin");
    // Starts out non-null, so that the null checked below must come from BRQ_IO_Get_State.
    void* raw = &h;
    EXPECT_EQ(1, BRQ_IO_Get_State(h, &raw));
    EXPECT_EQ(nullptr, raw);
}
