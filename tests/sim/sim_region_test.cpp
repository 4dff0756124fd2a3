// Target memory of several regions: the memory methods of object 0 reach
// each region and nothing between or across them, the memory object tells
// the regions, and images that describe impossible regions are refused.
#include <cstdio>
#include <fstream>

#include "sim_fixture.h"

namespace {

// The reply port that each call header here carries. 0x51 is the local id given to the first
// connection.
const uint16_t HOST_PORT = 0x51;
// Must equal the id in the images' "object 5 memory memory" lines, or the calls reach no memory
// object.
const uint16_t MEMORY_OBJECT = 5;

// Adds a throwaway firmware image to the simulator fixture. A test may write several images in
// turn, but they share one file name, so a single removal at the end is enough.
class SimRegionTest : public SimTest {
protected:
    void TearDown() override {
        // The path is empty when a test wrote no image, and then there is nothing to remove.
        if (!path_.empty()) std::remove(path_.c_str());
        SimTest::TearDown();
    }
    std::string image(const std::string& text) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name comes from the running test, so tests run side by side do not overwrite each
        // other's image. A second call in the same test replaces the first image.
        path_ = std::string("sim_region_") + t->name() + ".bin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the simulator opens it. Binary mode keeps the line ends as written.
        std::ofstream(path_, std::ios::binary) << text;
        return path_;
    }
    std::string path_;
};

// The regions are out of address order on purpose. 0x20000000 with 0x100 bytes ends at 0x200000FF
// and touches the one at 0x20000100, while 0x08000000 ends at 0x0800003F with a wide gap after it.
const char REGIONS_IMAGE[] =
    "qlx770-image 1\n"
    "object 5 memory memory\n"
    "region 0x20000000 0x100 rwx modules\n"
    "region 0x08000000 0x40 r-x\n"
    "region 0x20000100 0x10 rw\n";

}  // namespace

TEST_F(SimRegionTest, MemoryObjectAnswersTheRegionsInAddressOrder) {
    uint32_t h = connect(image(REGIONS_IMAGE).c_str());
    Received r = call(h, call_header(MEMORY_OBJECT, 0, HOST_PORT, 1));
    // The reply holds the region count, then base, size and flags for each region. The region at
    // 0x08000000 comes first although the image lists it second.
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(3),
                                be32(0x08000000), be32(0x40), be32(QSIM_REGION_READ | QSIM_REGION_EXECUTE),
                                be32(0x20000000), be32(0x100),
                                be32(QSIM_REGION_READ | QSIM_REGION_WRITE | QSIM_REGION_EXECUTE | QSIM_REGION_MODULES),
                                be32(0x20000100), be32(0x10), be32(QSIM_REGION_READ | QSIM_REGION_WRITE)}),
                           r.bytes));
    // Method 1 does not exist on this object, so the answer is a bare header with status 2.
    EXPECT_TRUE(same_bytes(reply_header(2, 2), call(h, call_header(MEMORY_OBJECT, 1, HOST_PORT, 2)).bytes));
}

TEST_F(SimRegionTest, TheDefaultMemoryIsOneRegion) {
    uint32_t h = connect(image("qlx770-image 1\nobject 5 memory memory\n").c_str());
    // With no region or memory line the map is a single region of 65536 bytes from address 0.
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(1), be32(0), be32(65536), be32(7)}),
                           call(h, call_header(MEMORY_OBJECT, 0, HOST_PORT, 1)).bytes));
    // A memory line and region lines together: both.
    BRQ_IO_Close(h);
    // The image is rewritten under the same name, so the first connection is closed before this
    // one loads it. The memory line comes first in the text but second in the reply, because its
    // base 0x1000 is higher than 0. The regions touch at 0x1000 and are still reported apart.
    h = connect(image("qlx770-image 1\nobject 5 memory memory\nmemory 0x1000 16\n"
                      "region 0 0x1000 rw modules\n").c_str());
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(2), be32(0), be32(0x1000), be32(11),
                                be32(0x1000), be32(16), be32(7)}),
                           call(h, call_header(MEMORY_OBJECT, 0, HOST_PORT, 1)).bytes));
}

// Each memory method inside each region, at both ends of a region, across
// two regions that touch, in the gap between regions, and past the last.
TEST_F(SimRegionTest, MemoryMethodsReachEachRegionAndNothingAcross) {
    uint32_t h = connect(image(REGIONS_IMAGE).c_str());
    // Shared by the lambdas below and advanced once per message, so each reply can be matched to
    // its own call.
    uint16_t sequence = 10;
    // Method 4 takes a length, the bytes padded with zeros to a multiple of 4, then the address.
    // Three bytes make a block of 4 + 3 = 7, padded to 8. The length word still says 3, so the
    // padding is not written to memory.
    auto write_bytes = [&](uint32_t address, const Bytes& bytes) {
        Bytes block = cat({be32(uint32_t(bytes.size())), bytes});
        while (block.size() % 4) block.push_back(0);
        // Method 4 sends no reply. A result of 0 says only that the message was accepted, so
        // whether the write landed must be seen by reading back or from the event count.
        EXPECT_EQ(0, send_port0(h, cat({call_header(0, 4, HOST_PORT, sequence++), block, be32(address)})));
    };
    auto read = [&](uint32_t address, uint32_t length) {
        return call(h, cat({call_header(0, 6, HOST_PORT, sequence++), be32(address), be32(length)})).bytes;
    };
    auto read_ok = [&](uint32_t address, const Bytes& expected) {
        Bytes block = cat({be32(uint32_t(expected.size())), expected});
        while (block.size() % 4) block.push_back(0);
        // Taken before read() runs, because read() advances the counter.
        const uint16_t expected_sequence = sequence;
        Bytes reply = read(address, uint32_t(expected.size()));
        return same_bytes(cat({reply_header(0, expected_sequence), block}), reply);
    };
    // The debugger writes the read-only region too, as a probe writes flash.
    write_bytes(0x08000000, {1, 2, 3});
    // The last two bytes of the region that ends at 0x0800003F.
    write_bytes(0x0800003E, {4, 5});
    // This byte and the next one written lie on either side of the border between the two touching
    // regions.
    write_bytes(0x200000FF, {6});
    write_bytes(0x20000100, {7});
    // Method 8 writes one 32-bit word. 0x2000010C to 0x2000010F are the last four bytes of the
    // last region, and the word reads back low byte first.
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 8, HOST_PORT, sequence++), be32(0x2000010C), be32(0x11223344)})));
    // Method 5 fills a count of bytes with one value. Only the low byte of 0x1AB is used, so 0xAB
    // lands at 0x20000010 to 0x20000012.
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 5, HOST_PORT, sequence++), be32(0x20000010), be32(3), be32(0x1AB)})));
    // The writes above have no reply, so this is where a refusal would show. It also makes zero
    // the right start for the event count below.
    EXPECT_EQ(0u, qsim_event_kind_count(QSIM_EVENT_REFUSED));
    EXPECT_TRUE(read_ok(0x08000000, {1, 2, 3}));
    EXPECT_TRUE(read_ok(0x0800003E, {4, 5}));
    EXPECT_TRUE(read_ok(0x200000FF, {6}));
    EXPECT_TRUE(read_ok(0x20000100, {7}));
    EXPECT_TRUE(read_ok(0x2000010C, {0x44, 0x33, 0x22, 0x11}));
    // Reads one byte more on each side of the fill, to show that it began and ended where it was
    // told.
    EXPECT_TRUE(read_ok(0x2000000F, {0, 0xAB, 0xAB, 0xAB, 0}));

    // Most of these ranges start or end inside a region, so a check of only one end would let them
    // through. For example, 0x2000010D plus 4 runs one byte past 0x2000010F.
    struct Refused {
        const char* what;
        uint32_t address;
        uint32_t length;
    } refused[] = {
        {"across two regions that touch", 0x200000FF, 2},
        {"past a region's end", 0x0800003F, 2},
        {"in the gap", 0x08000040, 1},
        {"before the first region", 0x07FFFFFF, 2},
        {"past the last region", 0x2000010D, 4},
    };
    uint32_t events = 0;
    for (const Refused& c : refused) {
        Bytes reply = read(c.address, c.length);
        // read() has already advanced the counter, hence the minus 1. A refused read is answered
        // with status 4 and adds no event, so the count below moves only for writes.
        EXPECT_TRUE(same_bytes(reply_header(4, sequence - 1), reply)) << c.what;
        write_bytes(c.address, Bytes(c.length, 0xEE));
        EXPECT_EQ(++events, qsim_event_kind_count(QSIM_EVENT_REFUSED)) << c.what;
        ASSERT_EQ(0, send_port0(h, cat({call_header(0, 5, HOST_PORT, sequence++), be32(c.address),
                                        be32(c.length), be32(0xEE)})));
        EXPECT_EQ(++events, qsim_event_kind_count(QSIM_EVENT_REFUSED)) << c.what;
        // Method 8 has no length and always covers four bytes. It is tried for the cases of two
        // bytes or more, each of which crosses a region's edge with four bytes as well.
        if (c.length >= 2) {
            ASSERT_EQ(0, send_port0(h, cat({call_header(0, 8, HOST_PORT, sequence++), be32(c.address),
                                            be32(0xEEEEEEEE)})));
            EXPECT_EQ(++events, qsim_event_kind_count(QSIM_EVENT_REFUSED)) << c.what;
        }
    }
    // Nothing of the refused writes landed in part.
    EXPECT_TRUE(read_ok(0x0800003E, {4, 5}));
    // The first byte of the refused write across the border. It would be 0xEE if the write had
    // been cut at the region's end instead of refused whole.
    EXPECT_TRUE(read_ok(0x200000FF, {6}));
    EXPECT_TRUE(read_ok(0x20000100, {7}));
    EXPECT_TRUE(read_ok(0x2000010C, {0x44, 0x33, 0x22, 0x11}));
    // The control API and the loader block follow the same map.
    uint8_t byte = 0;
    EXPECT_EQ(0, qsim_read_memory(h, 0x20000100, &byte, 1));
    EXPECT_EQ(7, byte);
    // Both bytes are in target memory, but in different regions, so the control API refuses the
    // range as well.
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_read_memory(h, 0x200000FF, &byte, 2));
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_write_memory(h, 0x08000040, &byte, 1));
}

TEST_F(SimRegionTest, LoaderBlockFunctionsFollowTheRegions) {
    // Only opened, with no handshake, because "state 2" leaves the probe in its loader, where the
    // host works through the function block instead of messages.
    uint32_t h = open(image("qlx770-image 1\nstate 2\nregion 0x1000 0x10 rw\nregion 0x3000 0x10 rx\n").c_str());
    void* raw = nullptr;
    ASSERT_EQ(QSIM_STATE_LOADER, BRQ_IO_Get_State(h, &raw));
    ASSERT_NE(nullptr, raw);
    // Mirrors the block that BRQ_IO_Get_State hands out. Field order, widths and calling
    // convention must match it exactly, since the pointer is simply cast.
    struct Block {
        uint32_t magic, spare;
        uintptr_t context;
        int32_t(QSIM_CALL* connect)(uintptr_t);
        int32_t(QSIM_CALL* write)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
        int32_t(QSIM_CALL* read)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    };
    const Block* block = static_cast<const Block*>(raw);
    ASSERT_EQ(0, block->connect(block->context));
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Covers 0x300C to 0x300F, the very end of the second region. That region is r-x, yet the
    // loader may write it.
    EXPECT_EQ(0, block->write(block->context, uintptr_t(bytes), 0x300C, 4));
    // Four bytes from 0x100E would end at 0x1011, two past the region's last byte 0x100F.
    EXPECT_EQ(QSIM_ERR_LOADER, block->write(block->context, uintptr_t(bytes), 0x100E, 4));
    EXPECT_EQ(std::string("loader_write: 4 bytes at 0x0000100e outside target memory "
                          "(0x00001000..0x0000100f rw-, 0x00003000..0x0000300f r-x)"),
              BRQ_Get_Error());
    uint8_t back[4] = {};
    EXPECT_EQ(0, block->read(block->context, uintptr_t(back), 0x300C, 4));
    EXPECT_TRUE(same_bytes(Bytes(bytes, bytes + 4), Bytes(back, back + 4)));
}

TEST_F(SimRegionTest, ImpossibleRegionsAreRefusedWithFileAndLine) {
    // Each image breaks one rule, many by the smallest step: 0x10FF is the last byte of the region
    // before it, and 0x800 plus 0x801 reaches one byte into 0x1000. Four regions of 0x100000 bytes
    // make exactly 4194304, so the fifth fails with a single byte.
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"qlx770-image 1\nregion 0x1000 0x100 rw\nregion 0x10FF 4 rx\n",
         "line 3: region at 0x000010ff overlaps the one at 0x00001000"},
        {"qlx770-image 1\nregion 0x1000 0x100 rw\nmemory 0x800 0x801\n",
         "line 3: region at 0x00000800 overlaps the one at 0x00001000"},
        {"qlx770-image 1\nregion 0x1000 0 rw\n",
         "line 2: region size must be 1 to 1048576 bytes inside 32-bit addresses"},
        {"qlx770-image 1\nregion 0xFFFFFFF0 0x20 rw\n",
         "line 2: region size must be 1 to 1048576 bytes inside 32-bit addresses"},
        {"qlx770-image 1\nregion 0x1000 16 rwz\n", "line 2: region permissions are letters of 'rwx', not 'rwz'"},
        {"qlx770-image 1\nregion 0x1000 16 rr\n", "line 2: region permissions are letters of 'rwx', not 'rr'"},
        {"qlx770-image 1\nregion 0x1000 16 ---\n", "line 2: region permissions are letters of 'rwx', not '---'"},
        {"qlx770-image 1\nregion 0x1000 16 rw spare\n", "line 2: unexpected 'spare' (only 'modules' may follow)"},
        {"qlx770-image 1\nregion 0x1000 16\n",
         "line 2: region takes a base, a size, permissions (r, w, x) and an optional 'modules'"},
        {"qlx770-image 1\nregion 0 0x100000 rw\nregion 0x100000 0x100000 rw\nregion 0x200000 0x100000 rw\n"
         "region 0x300000 0x100000 rw\nregion 0x400000 1 rw\n",
         "line 6: memory regions together above 4194304 bytes"},
        {"qlx770-image 1\nregion 0 1 r\nregion 1 1 r\nregion 2 1 r\nregion 3 1 r\nregion 4 1 r\n"
         "region 5 1 r\nregion 6 1 r\nregion 7 1 r\nregion 8 1 r\n",
         "line 10: more than 8 memory regions"},
        {"qlx770-image 1\ncore cortex-m99\n",
         "line 2: unknown core 'cortex-m99' (cortex-m0, cortex-m3, cortex-m4, cortex-m7, cortex-m33, "
         "cortex-r5, cortex-a7, cortex-a9, rv32imac, rv32imafc, rv32imafdc, rv32emc)"},
        {"qlx770-image 1\ncore cortex-m3 0x20000004\n", "line 2: the stack top must be a non-zero multiple of 8"},
        {"qlx770-image 1\nobject 6 core core\nregion 0x1000 0x800 rwx\n",
         "the core object needs regions in whole 4096-byte pages; the region at 0x00001000 of 2048 bytes is not"},
        {"qlx770-image 1\nobject 6 core core\nregion 0x1000 0x1000 rx\n",
         "the core object needs a writable region for its stack"},
        {"qlx770-image 1\nobject 6 core core\ncore cortex-m3 0x2000\nregion 0x1000 0x1000 rx\n"
         "region 0x3000 0x1000 rw\n",
         "the stack top 0x00002000 is not in a writable region"},
        {"qlx770-image 1\nobject 6 x telnet\n", "line 2: unknown object kind 'telnet'"},
    };
    for (const Case& c : cases) {
        uint32_t h = 0;
        // Opened without an image, so that the load below is the call that fails and its result
        // can be checked.
        ASSERT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h));
        std::string path = image(c.text);
        EXPECT_EQ(QSIM_ERR_IMAGE, BRQ_IO_Load_Application(h, path.c_str(), 0x770)) << c.text;
        char handle[16];
        std::snprintf(handle, sizeof handle, "%08x", h);
        const bool has_line = std::string(c.why).compare(0, 5, "line ") == 0;
        EXPECT_EQ("BRQ_IO_Load_Application(h=0x" + std::string(handle) + "): firmware image '" + path +
                      (has_line ? "' " : "': ") + c.why,
                  BRQ_Get_Error());
        // A failed load leaves the connection open, so each case closes its own.
        BRQ_IO_Close(h);
    }
}
