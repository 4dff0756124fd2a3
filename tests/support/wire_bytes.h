// Wire bytes for exact comparisons: little- and big-endian words, joining,
// the call and reply headers and counted XDR text, and a whole-buffer check
// that prints both sides in hex. The one set of these for every test.
#ifndef QLX_TESTS_SUPPORT_WIRE_BYTES_H
#define QLX_TESTS_SUPPORT_WIRE_BYTES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
// Sized once and filled byte by byte: growing or bulk-copying into the
// vector makes GCC 12 at -O3 see writes past an allocation that never happen.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    size_t total = 0;
    for (const Bytes& p : parts) total += p.size();
    Bytes out(total);
    size_t at = 0;
    for (const Bytes& p : parts)
        for (uint8_t byte : p) out[at++] = byte;
    return out;
}

// An 8-byte call header, least significant byte first: object, method,
// direction (1 for a call), reply port, sequence.
inline Bytes call_header(uint16_t object, uint8_t method, uint16_t reply_port, uint16_t sequence,
                         uint8_t direction = 1) {
    return cat({le16(object), Bytes{method, direction}, le16(reply_port), le16(sequence)});
}
// An 8-byte reply header: object 0, status, direction (2 for a reply),
// 32-bit sequence.
inline Bytes reply_header(uint8_t status, uint32_t sequence, uint8_t direction = 2) {
    return cat({le16(0), Bytes{status, direction}, le32(sequence)});
}
// An XDR string or counted bytes: length word, bytes, zero padding to the word.
// Sized once and filled in place: growing it with insert after push_back
// makes GCC 12 at -O3 see writes past the first allocation that never happen.
inline Bytes xdr_text(const std::string& s) {
    Bytes b(4 + (s.size() + 3) / 4 * 4, 0);
    const uint32_t length = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    for (size_t i = 0; i < s.size(); ++i) b[4 + i] = static_cast<uint8_t>(s[i]);
    return b;
}

}  // namespace qlx_test

#endif
