// Wire bytes for exact comparisons: little- and big-endian words, joining,
// and a whole-buffer check that prints both sides in hex.
#ifndef QLX_TESTS_SUPPORT_WIRE_BYTES_H
#define QLX_TESTS_SUPPORT_WIRE_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace qlx_test {

using Bytes = std::vector<uint8_t>;

// Words in groups of four bytes, "(empty)" for nothing.
inline std::string hex(const Bytes& bytes) {
    std::string s;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        if (i) s += (i % 4 == 0) ? " | " : " ";
        s += two;
    }
    return s.empty() ? "(empty)" : s;
}

inline ::testing::AssertionResult same_bytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  expected: " << hex(expected)
                                         << "\n  actual:   " << hex(actual);
}

inline Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
// An XDR word in network order.
inline Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace qlx_test

#endif
