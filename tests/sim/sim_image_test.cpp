// The firmware image text: what each key changes, and the file-and-line
// texts of images that cannot be loaded.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim_fixture.h"

namespace {

// Writes an image into the working directory under a name of this test's own.
std::string write_image(const std::string& text) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string("sim_image_") + t->name() + ".bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller loads it. Binary mode keeps a carriage return in the text as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class SimImageTest : public SimTest {
protected:
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
        SimTest::TearDown();
    }
    // Answers the result of the load unchecked, so that tests of bad images can use it too. The
    // file name depends on the test alone: a second load in one test overwrites the same file, and
    // TearDown() has one path to remove.
    int32_t load(const std::string& text, uint32_t& h) {
        path_ = write_image(text);
        EXPECT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h));
        return BRQ_IO_Load_Application(h, path_.c_str(), 0x770);
    }
    std::string path_;
};

}  // namespace

TEST_F(SimImageTest, KeysShapeTheProbe) {
    uint32_t h = 0;
    // The text also covers what the reader must accept: a comment and a blank line before the
    // first line, a carriage return at a line's end, extra spaces around the version text, and
    // both decimal and hexadecimal numbers.
    ASSERT_EQ(0, load("# comment first\n\nqlx770-image 1\r\n"
                      "version  Other probe 2.3.4.5  \n"
                      "feature 7\nfeature 0xFFFFFFFF\n"
                      "local_id 0x1234\n"
                      "probe_port 0x0700\n"
                      "register 0x55\n"
                      "idcode 0xCAFE\n"
                      "memory 0x80000000 16\n"
                      "flow off\n"
                      "object 9 scanner scan 3\n"
                      "object 10 echo echo\n",
                      h))
        << BRQ_Get_Error();
    char version[128];
    ASSERT_EQ(0, BRQ_IO_Get_Firmware_Version(h, version));
    EXPECT_STREQ("Other probe 2.3.4.5", version);
    // An image may have up to 10 feature words, so 40 bytes hold the longest array. The words come
    // out little-endian, and count is in bytes: 8 for the two words here.
    uint8_t features[40];
    uint32_t count = 0;
    ASSERT_EQ(0, BRQ_IO_Get_Feature_Array(h, features, 40, &count));
    EXPECT_TRUE(same_bytes({7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(features, features + count)));
    uint32_t id = 0;
    BRQ_IO_Local_Id(h, &id);
    EXPECT_EQ(0x1234u, id);
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0x0700u, info.probe_port);
    EXPECT_EQ(0, info.flow_on);

    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    // This connection was opened by load() and not by connect(), so the id that goes in front of
    // the calls below has to be set here.
    client_id = 0x00C1D000;
    ASSERT_EQ(0, receive(h).result);
    // 0x1234 is the local_id of the image and serves as the host's port. A lookup by name answers
    // the object id, 9 for scanner and 0xFFFF for a name the image lacks. The last two calls try
    // the bounds of the 16-byte region: 16 bytes from 0x80000000 are read as zeros, while the same
    // length from 0x80000001 ends one byte past the region and gets status 4.
    struct Case {
        Bytes call;
        Bytes reply;
    } cases[] = {
        {cat({call_header(0, 2, 0x1234, 1), xdr_text("scanner"), be32(3)}),
         cat({reply_header(0, 1), be32(0), be32(9)})},
        {cat({call_header(0, 2, 0x1234, 2), xdr_text("kelpo"), be32(0)}),
         cat({reply_header(0, 2), be32(0), be32(0xFFFF)})},
        {call_header(9, 0, 0x1234, 3), cat({reply_header(0, 3), be32(0xCAFE)})},
        {call_header(0, 0, 0x1234, 4), cat({reply_header(0, 4), be32(0), be32(0x55)})},
        {cat({call_header(0, 6, 0x1234, 5), be32(0x80000000), be32(16)}),
         cat({reply_header(0, 5), be32(16), Bytes(16, 0)})},
        {cat({call_header(0, 6, 0x1234, 6), be32(0x80000001), be32(16)}), reply_header(4, 6)},
    };
    for (const Case& c : cases) EXPECT_TRUE(same_bytes(c.reply, call(h, c.call).bytes));

    // The next connection's probe remembers what was loaded last.
    uint32_t h2 = 0;
    ASSERT_EQ(0, BRQ_IO_Open("qlx770:4", "brq_io", &h2));
    ASSERT_EQ(0, BRQ_IO_Get_Firmware_Version(h2, version));
    EXPECT_STREQ("Other probe 2.3.4.5", version);
}

TEST_F(SimImageTest, MalformedImagesNameFileAndLine) {
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "line 1: empty image"},
        {"qlx770-image 2\n", "line 1: first line must be 'qlx770-image 1'"},
        {"qlx770-image 1\nversion\n", "line 2: version text must have 1 to 127 characters"},
        {"qlx770-image 1\nfeature 0x1G\n", "line 2: bad number '0x1G'"},
        {"qlx770-image 1\n#\nfeature -1\n", "line 3: bad number '-1'"},
        {"qlx770-image 1\nfeature 1 2\n", "line 2: 'feature' takes 1 value(s)"},
        {"qlx770-image 1\nfeature 1\nfeature 1\nfeature 1\nfeature 1\nfeature 1\nfeature 1\n"
         "feature 1\nfeature 1\nfeature 1\nfeature 1\nfeature 1\n",
         "line 12: more than 10 feature words"},
        {"qlx770-image 1\ncolour blue\n", "line 2: unknown key 'colour'"},
        {"qlx770-image 1\nobject 0 x echo\n", "line 2: object id must be 1 to 0xFFFE"},
        {"qlx770-image 1\nobject 5 x telnet\n", "line 2: unknown object kind 'telnet'"},
        {"qlx770-image 1\nobject 5 x echo\nobject 5 y echo\n", "line 3: object id 5 given twice"},
        {"qlx770-image 1\nmemory 0xFFFFFFF0 32\n",
         "line 2: memory size must be 1 to 1048576 bytes inside 32-bit addresses"},
        {"qlx770-image 1\nprobe_port 0x8000\n", "line 2: probe_port must be 1 to 0x7FFF"},
        {"qlx770-image 1\nfault sparks 1\n", "line 2: unknown fault kind 'sparks'"},
        {"qlx770-image 1\nfault entry BRQ_IO_Nothing 1\n",
         "line 2: fault entry needs an entry point name"},
        {"qlx770-image 1\nfault reply_status 1\n", "line 2: fault needs a value"},
        {"qlx770-image 1\nfault reply_status 0 1\n", "line 2: fault needs a call number (1 = the first)"},
        {"qlx770-image 1\nflow maybe\n", "line 2: flow is 'on' or 'off'"},
    };
    for (const Case& c : cases) {
        uint32_t h = 0;
        EXPECT_EQ(QSIM_ERR_IMAGE, load(c.text, h)) << c.text;
        // Built after load(), which sets the h and path_ used here.
        std::string expected = "BRQ_IO_Load_Application(h=0x" + [&] {
            char t[16];
            std::snprintf(t, sizeof t, "%08x", h);
            return std::string(t);
        }() + "): firmware image '" + path_ + "' " + c.why;
        EXPECT_EQ(expected, BRQ_Get_Error());
        qsim_connection_info info;
        ASSERT_EQ(0, qsim_get_connection(h, &info));
        EXPECT_EQ(QSIM_STATE_NO_FIRMWARE, info.state) << "a failed load changes nothing";
        BRQ_IO_Close(h);
    }
}

TEST_F(SimImageTest, FaultLinesApplyToTheLoadedConnection) {
    uint32_t h = 0;
    ASSERT_EQ(0, load("qlx770-image 1\n"
                      "fault entry BRQ_IO_Send_V2 2 -33 cable pulled out\n"
                      "fault handshake_size 5\n",
                      h))
        << BRQ_Get_Error();
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    Received r = receive(h);
    EXPECT_TRUE(same_bytes({0x00, 0xD0, 0xC1, 0x00, 0x00}, r.bytes));
    // The fault line gives call number 2, code -33 and, as the rest of the line, a text with
    // spaces. The first send passed and got the five-byte answer, this second one fails, and the
    // third goes through.
    EXPECT_EQ(-33, send(h, 0, le32(0xECCCECCC)));
    EXPECT_STREQ("BRQ_IO_Send_V2(h=0x00b10001): cable pulled out", BRQ_Get_Error());
    EXPECT_EQ(0, send(h, 0, le32(0xECCCECCC)));
}

TEST_F(SimImageTest, LoaderBlockAbsentOrWithOtherMagic) {
    uint32_t h = 0;
    ASSERT_EQ(0, load("qlx770-image 1\nstate 2\nloader_magic 0x12345678\n", h));
    void* raw = nullptr;
    EXPECT_EQ(2, BRQ_IO_Get_State(h, &raw));
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(0x12345678u, *static_cast<uint32_t*>(raw));
    BRQ_IO_Close(h);
    std::remove(path_.c_str());
    ASSERT_EQ(0, load("qlx770-image 1\nstate 2\nloader_block none\n", h));
    // raw still holds the address from the first half, so the null check shows that
    // BRQ_IO_Get_State overwrote it; the state is 2 with or without a block.
    EXPECT_EQ(2, BRQ_IO_Get_State(h, &raw));
    EXPECT_EQ(nullptr, raw);
}

TEST_F(SimImageTest, OverrideReplacesTheImageTheHostNames) {
    qsim_set_image_override("qlx770_old.bin");
    uint32_t h = 0;
    ASSERT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h));
    ASSERT_EQ(0, BRQ_IO_Load_Application(h, "/elsewhere/qlx770.bin", 0x770)) << BRQ_Get_Error();
    char version[128];
    ASSERT_EQ(0, BRQ_IO_Get_Firmware_Version(h, version));
    EXPECT_STREQ("QLX770 firmware 1.0.0.5", version);
    qsim_call_record rec;
    // Call records count from 0: the open is 0 and the load is 1. The record keeps the path the
    // host gave next to the override used in its place.
    ASSERT_EQ(0, qsim_get_call(1, &rec));
    EXPECT_STREQ("path=/elsewhere/qlx770.bin feature=0x00000770 override=qlx770_old.bin",
                 rec.arguments);
    qsim_set_image_override(nullptr);
    EXPECT_EQ(QSIM_ERR_IMAGE, BRQ_IO_Load_Application(h, "/elsewhere/qlx770.bin", 0x770));
}

TEST_F(SimImageTest, ReloadingReplacesTheImagesFaults) {
    uint32_t h = 0;
    ASSERT_EQ(0, load("qlx770-image 1\nfault handshake_size 2\n", h));
    // Loaded before any handshake, so the first image's fault is still unspent; had it survived
    // this load, the answer would have 2 bytes and not 4.
    ASSERT_EQ(0, BRQ_IO_Load_Application(h, "qlx770.bin", 0x770));
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    EXPECT_EQ(4u, receive(h).length);
}
