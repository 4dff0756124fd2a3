// The pieces both sides share, alone: frame header limits, each side's
// payload decoder, the writer's bounds, the token proofs (HMAC-SHA-256 of the
// platform's crypto against RFC 4231) and the adapter's settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "auth.h"
#include "config.h"
#include "crypto.h"
#include "private_file.h"
#include "protocol_table.h"
#include "remote/raw_client.h"
#include "frames.h"
#include "wire.h"

using namespace qlx_remote;
using namespace qlx_os;
using namespace remote_test;

namespace {

// Writes two lower-case digits per byte, high half first, so 0x5b becomes "5b". The lower case
// matters because the result is compared as text with a digest written that way.
std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Runs the two checks in order, first the header for kind, direction and size, then the payload
// against that kind's fields. A header complaint returns before the payload is looked at. Null
// means the frame was accepted. Neither check is given the size of whole, so it must hold a full
// header and the payload that header announces.
const char* request_problem(const Bytes& whole) {
    const FrameHeader h = decode_header(whole.data());
    if (const char* why = header_problem(h, Sender::client)) return why;
    qlx_remote::Request r;
    return qlx_remote::decode_request(h, whole.data() + HEADER_SIZE, r);
}

// The counterpart for frames sent by the server. The caller passes f in because the tests go on to
// read the decoded fields, which is sound just after a null result.
const char* server_frame_problem(const Bytes& whole, qlx_remote::ServerFrame& f) {
    const FrameHeader h = decode_header(whole.data());
    if (const char* why = header_problem(h, Sender::server)) return why;
    return qlx_remote::decode_server_frame(h, whole.data() + HEADER_SIZE, f);
}

// A std::string cannot be built from a null pointer, so null becomes "ok". A failed comparison
// then prints the reason itself.
std::string or_ok(const char* why) { return why ? why : "ok"; }

}  // namespace

TEST(Protocol, TheServersDecoderTakesExactlyTheFieldsOfEachKind) {
    // Sizes sit on both sides of each limit: HELLO needs 40 bytes and gets 39, and SEND takes 12
    // bytes of fields plus MAX_MESSAGE, so 13 plus MAX_MESSAGE is one too many. In the OPEN row
    // that runs past the end, the first two bytes, ff ff, read as a text length of 65535 with two
    // bytes left. The FEATURES and LOAD rows have the right size, and it is a value inside them
    // that is refused.
    const struct {
        const char* name;
        Bytes frame;
        std::string expected;
    } rows[] = {
        {"hello", frame(KIND_HELLO, hello_payload()), "ok"},
        {"hello short", frame(KIND_HELLO, Bytes(39, 0)), "frame shorter than its fields"},
        {"open", frame(KIND_OPEN, join({text_field("qlxnet:0"), text_field("brq_io")})), "ok"},
        {"open text past the end", frame(KIND_OPEN, join({u32_field(0xffff)})), "frame shorter than its fields"},
        {"send empty", frame(KIND_SEND, Bytes(12, 0)), "ok"},
        {"send largest", frame(KIND_SEND, Bytes(12 + MAX_MESSAGE, 0)), "ok"},
        {"send one byte over", frame(KIND_SEND, Bytes(13 + MAX_MESSAGE, 0)), "frame longer than its kind allows"},
        {"features over 40", frame(KIND_FEATURES, join({u32_field(1), u32_field(44)})), "feature capacity over 40 bytes"},
        {"load over 64 MiB", frame(KIND_LOAD, join({u32_field(1), u32_field(0), u32_field(MAX_IMAGE + 1), text_field("x")})),
         "image larger than 64 MiB"},
        {"keepalive with bytes", frame(KIND_KEEPALIVE, Bytes(1, 0)), "frame longer than its kind allows"},
        {"server kind", frame(KIND_WELCOME, Bytes(40, 0)), "frame kind sent by the wrong side"},
        {"unknown", frame(0x00ff, {}), "unknown frame kind"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, or_ok(request_problem(row.frame)));
    }
}

TEST(Protocol, TheAdaptersDecoderTakesExactlyTheFieldsOfEachKind) {
    // One ServerFrame serves the whole test, so its fields have to be checked straight after the
    // call that filled them, before the next decode.
    qlx_remote::ServerFrame f;
    // Four u32 fields take 16 bytes. The first is the handle, 7, and the last the message length,
    // 5, which matches the five bytes that follow.
    Bytes message = frame(KIND_MESSAGE, join({u32_field(7), u32_field(1), u32_field(2), u32_field(5),
                                              Bytes{'h', 'e', 'l', 'l', 'o'}}));
    ASSERT_EQ("ok", or_ok(server_frame_problem(message, f)));
    EXPECT_EQ(7u, f.handle);
    EXPECT_EQ(5u, f.length);
    EXPECT_EQ("hello", std::string(reinterpret_cast<const char*>(f.data), f.size));
    // More bytes than the reported length is refused.
    Bytes overlong = frame(KIND_MESSAGE, join({u32_field(7), u32_field(1), u32_field(2), u32_field(4),
                                               Bytes(5, 0)}));
    EXPECT_EQ("frame shorter than its fields", or_ok(server_frame_problem(overlong, f)));
    // The payload is 4 + 4 + 44 + 2 = 54 bytes, which the kind's limit of 8 + 40 plus a whole text
    // field allows. The header check lets it through, so the payload decoder has to notice the 44
    // against the 40 byte maximum. The exact reason is left open here.
    Bytes features = frame(KIND_FEATURES | REPLY, join({u32_field(0), u32_field(44), Bytes(44, 0), text_field("")}));
    EXPECT_NE("ok", or_ok(server_frame_problem(features, f)));
    // One character over the 127 a version text may have. The unused room of the empty error text
    // keeps the frame within its kind's total limit, so the refusal has to come from the field's
    // own limit.
    Bytes version = frame(KIND_FIRMWARE_VERSION | REPLY,
                          join({u32_field(0), text_field(std::string(128, 'v')), text_field("")}));
    EXPECT_EQ("frame shorter than its fields", or_ok(server_frame_problem(version, f)));
    Bytes refused = frame(KIND_REFUSED, join({u32_field(REFUSED_BUSY), text_field("busy")}));
    ASSERT_EQ("ok", or_ok(server_frame_problem(refused, f)));
    EXPECT_EQ("busy", std::string(f.text.data, f.text.size));
    // The server's decoder accepts the same twelve zero bytes as an empty SEND. The direction
    // alone makes the frame wrong here.
    EXPECT_EQ("frame kind sent by the wrong side", or_ok(server_frame_problem(frame(KIND_SEND, Bytes(12, 0)), f)));
}

TEST(Protocol, TheWriterNeverPassesItsBuffer) {
    // Room for the header and six payload bytes: the first u32 leaves two, so the second cannot
    // fit. From then on ok() is false and finish() returns 0, meaning there is no frame to send.
    uint8_t buffer[HEADER_SIZE + 6];
    FrameWriter w(buffer, sizeof buffer, KIND_CLOSE);
    w.u32(1);
    EXPECT_TRUE(w.ok());
    w.u32(2);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(0u, w.finish());
    // Within its buffer but past its kind's limit: no frame either.
    uint8_t big[64];
    FrameWriter over(big, sizeof big, KIND_CLOSE);
    over.u32(1);
    over.u32(2);
    // CLOSE allows 4 payload bytes and 8 were written. The buffer had room for them, so it is the
    // kind's limit that makes finish() return 0.
    EXPECT_EQ(0u, over.finish());
}

TEST(Protocol, HmacSha256OfThePlatformMatchesRfc4231) {
    // Test case 2 of RFC 4231. Lengths are passed with the pointers, so the terminating NUL of
    // neither string enters the digest.
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    uint8_t out[32];
    std::string why;
    ASSERT_TRUE(hmac_sha256(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                            reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, why))
        << why;
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", hex(out, 32));
}

TEST(Protocol, ProofsDependOnTheTokenTheNoncesAndTheSide) {
    // The two nonces are filled with different bytes, 1 and 2. Were they equal, the swap below
    // would change nothing and the last comparison would prove nothing.
    Nonces n{};
    std::memset(n.client, 1, NONCE_SIZE);
    std::memset(n.server, 2, NONCE_SIZE);
    uint8_t client[32], server[32], other[32], swapped[32];
    std::string why;
    ASSERT_TRUE(make_proof("token of sixteen+", n, Prover::client, client, why));
    ASSERT_TRUE(make_proof("token of sixteen+", n, Prover::server, server, why));
    // This token differs from the first in its last character only, so a proof that left out the
    // end of the token would show up as equal.
    ASSERT_TRUE(make_proof("token of sixteen-", n, Prover::client, other, why));
    // Swaps the contents of the arrays, so the same 64-byte-long question is not at issue: the
    // nonces keep their bytes but change roles. The proof must change too. The three earlier
    // proofs are already computed and stay as they were.
    std::swap(n.client, n.server);
    ASSERT_TRUE(make_proof("token of sixteen+", n, Prover::client, swapped, why));
    EXPECT_TRUE(proofs_equal(client, client));
    EXPECT_FALSE(proofs_equal(client, server));
    EXPECT_FALSE(proofs_equal(client, other));
    EXPECT_FALSE(proofs_equal(client, swapped));
}

TEST(Protocol, SettingsFileLines) {
    const struct {
        const char* text;
        bool ok;
        std::string result;
    } rows[] = {
        {"server = 192.0.2.5:7700\n", true, "192.0.2.5:7700 5000"},
        {"# comment\n\nserver=[::1]:1 # tail\nconnect_timeout_ms = 250\n", true, "::1:1 250"},
        {"server = host\n", false, "qlxnet.conf line 1: bad value for server: host"},
        {"\nretries = 3\n", false, "qlxnet.conf line 2: unknown key retries"},
        {"connect_timeout_ms = 0\n", false, "qlxnet.conf line 1: bad value for connect_timeout_ms: 0"},
        {"just words\n", false, "qlxnet.conf line 1: expected key = value"},
        {"send_window = 0\n", true, "127.0.0.1:7700 5000"},
        {"send_window = 2000\n", false, "qlxnet.conf line 1: bad value for send_window: 2000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A new Config for each row, so that a value set by one row cannot pass for the default in
        // the next.
        qlx_netadapter::Config c;
        std::string why;
        EXPECT_EQ(row.ok, qlx_netadapter::parse_config_text(row.text, c, why));
        EXPECT_EQ(row.result, row.ok ? c.server() + " " + std::to_string(c.connect_timeout_ms) : why);
    }
}

TEST(Protocol, ASettingsFileFaultNamesTheFileOnce) {
    const std::string path = ::testing::TempDir() + "qlxnet_settings_fault.conf";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_config opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "# settings\n\nretries = 3\n";
    qlx_netadapter::Config c;
    std::string why;
    EXPECT_FALSE(qlx_netadapter::load_config(path, c, why));
    EXPECT_EQ(why, path + " line 3: unknown key retries");
    std::remove(path.c_str());
}

TEST(Protocol, AnUploadedImageIsStoredUnderANameThatMeansNothingToTheFileSystem) {
    // What follows the last slash or backslash is kept, odd characters become underscores,
    // trailing dots go, and "image-" is put in front. So "x:y" gives "image-x_y". If nothing is
    // left, as with ".." or "dir/", the name is image.bin. The prefix keeps COM1 and NUL from
    // being Windows device names.
    const struct {
        const char* sent;
        const char* stored;
    } rows[] = {
        {"qlxnet.bin", "image-qlxnet.bin"},
        {"/opt/qlx/firmware-2_1.out", "image-firmware-2_1.out"},
        {"C:\\images\\probe.bin", "image-probe.bin"},
        {"../../etc/passwd", "image-passwd"},
        {"COM1", "image-COM1"},
        {"NUL", "image-NUL"},
        {"x:y", "image-x_y"},
        {"image.bin:stream:$DATA", "image-image.bin_stream__DATA"},
        {"a b*?<>|\"", "image-a_b______"},
        {"trailing...", "image-trailing"},
        {"", "image.bin"},
        {"..", "image.bin"},
        {"dir/", "image.bin"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.stored, private_file_name(row.sent)) << row.sent;
    }
    // The limit covers the complete name: 300 letters are cut until the result is exactly that
    // long.
    EXPECT_EQ(MAX_PRIVATE_FILE_NAME, private_file_name(std::string(300, 'a')).size());

    // And the file is made under that name, in a directory of its own.
    PrivateFile file;
    std::string why;
    ASSERT_TRUE(file.create("..\\..\\COM1", why)) << why;
    const std::string path = file.path();
    EXPECT_EQ("image-COM1", path.substr(path.find_last_of("/\\") + 1));
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_TRUE(file.write(bytes, sizeof bytes, why)) << why;
    EXPECT_TRUE(file.close(why)) << why;
    file.remove();
}

// The payload limits the table's fields add up to, as docs/remote.md gives
// them: a field added to or dropped from a row shows here.
TEST(Protocol, EachKindsLimitIsTheSumOfItsFieldsAsDocumented) {
    // A text field is a two-byte length followed by at most MAX_TEXT characters.
    const uint32_t TEXT = 2 + MAX_TEXT;
    const struct {
        uint16_t kind;
        uint32_t limit;
    } rows[] = {
        {KIND_HELLO, 40},
        {KIND_WELCOME, 40},
        {KIND_AUTH, 32},
        {KIND_AUTH_OK, 32},
        {KIND_REFUSED, 4 + TEXT},
        {KIND_KEEPALIVE, 0},
        {KIND_OPEN, 2 * TEXT},
        {KIND_CREATE, 8},
        {KIND_CLOSE, 4},
        {KIND_FEATURES, 8},
        {KIND_IMAGE_DATA, 4 + 65536},
        {KIND_LOAD, 12 + TEXT},
        {KIND_STATE, 4},
        {KIND_SEND, 12 + 65556},
        {KIND_RECEIVE_READY, 8},
        {KIND_LOCAL_ID, 4},
        {KIND_FIRMWARE_VERSION, 4},
        {KIND_ADAPTER_VERSION, 0},
        {KIND_ADAPTER_STATUS, 0},
        {KIND_OPEN | REPLY, 8 + TEXT},
        {KIND_CREATE | REPLY, 8 + TEXT},
        {KIND_CLOSE | REPLY, 4 + TEXT},
        {KIND_FEATURES | REPLY, 8 + 40 + TEXT},
        {KIND_LOAD | REPLY, 4 + TEXT},
        {KIND_STATE | REPLY, 8},
        {KIND_SEND | REPLY, 8 + TEXT},
        {KIND_RECEIVE_READY | REPLY, 4 + TEXT},
        {KIND_LOCAL_ID | REPLY, 8 + TEXT},
        {KIND_FIRMWARE_VERSION | REPLY, 4 + 2 + 127 + TEXT},
        {KIND_ADAPTER_VERSION | REPLY, 4 + TEXT},
        {KIND_ADAPTER_STATUS | REPLY, 4},
        {KIND_MESSAGE, 8 + 8 + 65556},
        {KIND_RECEIVE_FAILED, 8 + TEXT},
    };
    size_t kinds = 0;
    // The counter is wider than a kind on purpose: a uint16_t would wrap from 0xffff to 0 and the
    // loop would not end. Each kind found adds one.
    for (uint32_t kind = 0; kind <= 0xffff; ++kind) kinds += find_kind(static_cast<uint16_t>(kind)) != nullptr;
    // The loop below checks just the kinds listed above. Comparing the counts makes a kind added
    // to the table fail here until it gets a row.
    EXPECT_EQ(sizeof rows / sizeof rows[0], kinds);
    for (const auto& row : rows) {
        SCOPED_TRACE(kind_name(row.kind));
        EXPECT_EQ(row.limit, payload_limit(row.kind));
    }
    // Ties the constant to MESSAGE, 8 + 8 + 65556 = 65572 bytes, four more than SEND.
    EXPECT_EQ(MAX_PAYLOAD, payload_limit(KIND_MESSAGE));
}
