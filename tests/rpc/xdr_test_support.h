// Helpers for the XDR tests: exact byte comparison with both sides in hex,
// and the process-wide byte order (each TEST runs in its own process).
#ifndef QLX_TESTS_XDR_SUPPORT_H
#define QLX_TESTS_XDR_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "rpc/xdr_internal.h"

namespace xdr_test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t* data, size_t size) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", data[i]);
        if (i != 0) text += ' ';
        text += cell;
    }
    return "[" + text + "]";
}

inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

inline ::testing::AssertionResult same_bytes(const Bytes& expected, const uint8_t* actual,
                                             size_t actual_size) {
    if (expected.size() == actual_size &&
        std::equal(expected.begin(), expected.end(), actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << hex(expected) << "\n  actual   "
                                         << hex(actual, actual_size);
}

inline ::testing::AssertionResult same_bytes(const Bytes& expected, const Bytes& actual) {
    return same_bytes(expected, actual.data(), actual.size());
}

inline void use_network_order() { QZ_VRN::xdr_set_network_order(); }
inline void use_little_endian() { QZ_VRN::xdr_little_endian = 1; }

// Sets the order a table row was written for.
enum class Order { network, little_endian };
inline void use_order(Order order) {
    if (order == Order::network) use_network_order(); else use_little_endian();
}

inline void set_op(XdrStream* xdrs, uint32_t op) { std::memcpy(&xdrs->op, &op, sizeof op); }

}  // namespace xdr_test

#endif
