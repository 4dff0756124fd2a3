// Through the shipped library (the real .so / DLL): a host passes the
// library's xdr_string and xdr_opaque by their imported addresses, and the
// library must still recognise them as its own. The library is freshly
// loaded, so words travel least significant byte first.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"

namespace {

std::string hex(const uint8_t* data, size_t size) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", data[i]);
        text += cell;
    }
    return "[" + text + "]";
}

XdrProc as_routine(int32_t(QLX_CALL* routine)(XdrStream*, char**, uint32_t)) {
    return reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(routine));
}
XdrProc as_routine(int32_t(QLX_CALL* routine)(XdrStream*, void*, uint32_t)) {
    return reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(routine));
}

TEST(XdrShippedLibrary, ImportedStringRoutineRunsUnlimitedAsAnElement) {
    char long_text[301];
    for (int i = 0; i < 300; ++i) long_text[i] = char('a' + i % 26);
    long_text[300] = '\0';
    char short_text[] = "ok";
    char* strings[2] = {long_text, short_text};
    void* array = strings;
    uint32_t count = 2;
    static uint8_t buffer[512];
    XdrStream out;
    xdrmem_create(&out, buffer, sizeof buffer, XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_array(&out, &array, &count, 2, sizeof(char*), as_routine(&xdr_string)));
    // Count 2, size 300 (0x12C), least significant byte first.
    const uint8_t head[8] = {2, 0, 0, 0, 0x2C, 0x01, 0, 0};
    EXPECT_EQ(0, std::memcmp(head, buffer, 8)) << "expected " << hex(head, 8) << "\n  actual   " << hex(buffer, 8);
    const uint32_t used = xdrmem_getpos(&out);
    EXPECT_EQ(4u + 4 + 300 + 4 + 4, used);

    XdrStream in;
    xdrmem_create(&in, buffer, used, XDR_OP_DECODE);
    void* decoded = nullptr;
    uint32_t decoded_count = 0;
    ASSERT_EQ(1, xdr_array(&in, &decoded, &decoded_count, 2, sizeof(char*), as_routine(&xdr_string)));
    char** texts = static_cast<char**>(decoded);
    EXPECT_EQ(std::string(long_text), texts[0]);
    EXPECT_EQ(std::string("ok"), texts[1]);
    in.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_array(&in, &decoded, &decoded_count, 2, sizeof(char*), as_routine(&xdr_string)));
    EXPECT_EQ(nullptr, decoded);

    // xdr_opaque recognised too: asked for 0xFFFFFFFF bytes, it fails.
    uint8_t target[4];
    xdrmem_create(&in, buffer, used, XDR_OP_DECODE);
    EXPECT_EQ(0, call_indirect_xdr_func(as_routine(&xdr_opaque), &in, target));
}

}  // namespace
