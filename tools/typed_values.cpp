/*
 * Converts typed command-line words to Value records and renders values as text. parse_value
 * splits a word at its colon, looks the type up in KIND_NAMES and hands the rest to the strict
 * parser for that kind. The kind decides which field of Value is filled, and describe_value reads
 * that same field back. parse_shape uses the same table to build a list of values that carry a
 * kind and default contents. Failures come back as false, and parse_value and parse_shape also put
 * the reason in error.
 */
#include "typed_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qlx_console {

namespace {

struct KindName {
    const char* name;
    ValueKind kind;
};

// Order matters: kind_name returns the first entry of a kind, so the short spelling has to stand
// before the long one. With "uint" ahead of "u32", describe_value would print "uint 5".
const KindName KIND_NAMES[] = {
    {"u32", ValueKind::U32},   {"uint", ValueKind::U32},    {"i32", ValueKind::I32},
    {"int", ValueKind::I32},   {"u16", ValueKind::U16},     {"ushort", ValueKind::U16},
    {"i16", ValueKind::I16},   {"short", ValueKind::I16},   {"u8", ValueKind::U8},
    {"uchar", ValueKind::U8},  {"i8", ValueKind::I8},       {"char", ValueKind::I8},
    {"bool", ValueKind::Bool}, {"f32", ValueKind::F32},     {"float", ValueKind::F32},
    {"f64", ValueKind::F64},   {"double", ValueKind::F64},  {"str", ValueKind::Str},
    {"string", ValueKind::Str}, {"bytes", ValueKind::Bytes},
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_double(const std::string& text, double& value) {
    if (text.empty() || text.size() > 64) return false;
    char* end = nullptr;
    errno = 0;
    value = strtod(text.c_str(), &end);
    // The end pointer refuses trailing text such as "1.5x", errno catches numbers out of range
    // such as "1e999", and isfinite catches "inf" and "nan", which strtod accepts. By now value
    // has been written even if the result is false.
    return errno == 0 && end != nullptr && *end == '\0' && std::isfinite(value);
}

}  // namespace

bool parse_kind(const std::string& name, ValueKind& kind) {
    for (const KindName& entry : KIND_NAMES) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

const char* kind_name(ValueKind kind) {
    for (const KindName& entry : KIND_NAMES) {
        if (entry.kind == kind) return entry.name;
    }
    return "?";
}

bool parse_unsigned(const std::string& text, uint64_t maximum, uint64_t& value) {
    // strtoull would take "-1" and wrap it; refuse any sign.
    if (text.empty() || text.size() > 24 || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 goes by the prefix: "0x10" is 16 and "010" is octal, so 8. The caller's value is
    // written only on success, so after a refusal parse_value still copies its initial 0.
    unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > maximum) return false;
    value = parsed;
    return true;
}

bool parse_signed(const std::string& text, int64_t minimum, int64_t maximum, int64_t& value) {
    if (text.empty() || text.size() > 24 || text[0] == ' ') return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(text.c_str(), &end, 0);
    // errno covers what long long cannot hold; the narrower limits of the wanted type are compared
    // afterwards. So "40000" converts, but is refused for an i16.
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < minimum || parsed > maximum)
        return false;
    value = parsed;
    return true;
}

bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes, size_t maximum) {
    bytes.clear();
    size_t i = 0;
    while (i < text.size()) {
        // Separators are skipped only where a new byte would start: "0a:0b" and "0a0b" both give
        // two bytes, while "0:a" fails because ':' is not a digit. Empty text gives an empty block
        // and true.
        if (text[i] == ':' || text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // Tested before the push, so a block of exactly maximum bytes passes. On failure the bytes
        // read so far stay in the vector.
        if (bytes.size() >= maximum) return false;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool parse_value(const std::string& word, Value& value, std::string& error) {
    // Only the first colon separates, so the value may hold more of them: "str:a:b" gives the text
    // "a:b", and "bytes:0a:0b" reaches parse_hex as "0a:0b".
    size_t colon = word.find(':');
    if (colon == std::string::npos) {
        error = "argument '" + word + "' has no type (write TYPE:VALUE, e.g. u32:5)";
        return false;
    }
    std::string type = word.substr(0, colon);
    std::string text = word.substr(colon + 1);
    if (!parse_kind(type, value.kind)) {
        error = "unknown type '" + type + "' in '" + word + "'";
        return false;
    }
    uint64_t u = 0;
    int64_t s = 0;
    bool ok = true;
    switch (value.kind) {
    case ValueKind::U32:
        ok = parse_unsigned(text, 0xFFFFFFFFull, u);
        value.u32 = static_cast<uint32_t>(u);
        break;
    case ValueKind::I32:
        ok = parse_signed(text, INT32_MIN, INT32_MAX, s);
        value.i32 = static_cast<int32_t>(s);
        break;
    case ValueKind::U16:
        ok = parse_unsigned(text, 0xFFFF, u);
        value.u16 = static_cast<uint16_t>(u);
        break;
    case ValueKind::I16:
        ok = parse_signed(text, INT16_MIN, INT16_MAX, s);
        value.i16 = static_cast<int16_t>(s);
        break;
    case ValueKind::U8:
        ok = parse_unsigned(text, 0xFF, u);
        value.u8 = static_cast<unsigned char>(u);
        break;
    case ValueKind::I8:
        ok = parse_signed(text, -128, 127, s);
        value.i8 = static_cast<char>(s);
        break;
    case ValueKind::Bool:
        if (text == "true" || text == "1") value.boolean = 1;
        else if (text == "false" || text == "0") value.boolean = 0;
        else ok = false;
        break;
    case ValueKind::F32: {
        double d = 0;
        // The bound is the largest finite float. "1e39" is an ordinary double and passes
        // parse_double, but has no finite float value, so it is refused here.
        ok = parse_double(text, d) && std::fabs(d) <= 3.4028234663852886e38;
        value.f32 = static_cast<float>(d);
        break;
    }
    case ValueKind::F64:
        ok = parse_double(text, value.f64);
        break;
    case ValueKind::Str:
        // Str and Bytes return with their own messages, since the shared one below speaks of a
        // value not fitting its type and would not mention the length limit.
        if (text.size() > MAX_VALUE_BYTES) {
            error = "string argument longer than " + std::to_string(MAX_VALUE_BYTES) + " bytes";
            return false;
        }
        value.text = text;
        break;
    case ValueKind::Bytes:
        if (!parse_hex(text, value.bytes, MAX_VALUE_BYTES)) {
            error = "bytes argument '" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) +
                    "' is not hex (two digits per byte, at most " +
                    std::to_string(MAX_VALUE_BYTES) + " bytes)";
            return false;
        }
        break;
    }
    if (!ok) {
        error = "value '" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) +
                "' does not fit type " + type;
        return false;
    }
    return true;
}

bool parse_shape(const std::string& shape, std::vector<Value>& values, std::string& error) {
    values.clear();
    if (shape.empty() || shape == "void" || shape == "none") return true;
    size_t start = 0;
    // The comparison includes the end, so a trailing comma is noticed: for "u32," the second round
    // starts at 4, finds an empty name and fails as an unknown type instead of dropping it.
    while (start <= shape.size()) {
        size_t comma = shape.find(',', start);
        std::string name =
            shape.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Value value;
        if (!parse_kind(name, value.kind)) {
            error = "unknown result type '" + name + "' in '" + shape + "'";
            return false;
        }
        // Tested before the push, so exactly MAX_VALUES entries are accepted.
        if (values.size() >= MAX_VALUES) {
            error = "result shape has more than " + std::to_string(MAX_VALUES) + " values";
            return false;
        }
        values.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::string hex_text(const uint8_t* bytes, size_t length, size_t maximum_shown) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < length && i < maximum_shown; ++i) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    if (length > maximum_shown) out += "...";
    return out;
}

std::string quoted_text(const char* text, size_t length, size_t maximum_shown) {
    std::string out = "\"";
    char escape[8];
    for (size_t i = 0; i < length && i < maximum_shown; ++i) {
        // Where char is signed, a byte such as 0xff would be negative and print as ffffffff; as
        // unsigned char it fits the two hex digits of the escape.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    // The quote is closed before the dots, so that a cut text reads "abc"... and the dots cannot
    // be taken for part of it.
    out += '"';
    if (length > maximum_shown) out += "...";
    return out;
}

std::string describe_value(const Value& value) {
    char number[64];
    std::string name = kind_name(value.kind);
    switch (value.kind) {
    // uint32_t may be a different built-in type from one platform to the next; the casts make the
    // argument match the format on each of them.
    case ValueKind::U32: snprintf(number, sizeof number, "%lu", (unsigned long)value.u32); break;
    case ValueKind::I32: snprintf(number, sizeof number, "%ld", (long)value.i32); break;
    case ValueKind::U16: snprintf(number, sizeof number, "%u", (unsigned)value.u16); break;
    case ValueKind::I16: snprintf(number, sizeof number, "%d", (int)value.i16); break;
    case ValueKind::U8: snprintf(number, sizeof number, "%u", (unsigned)value.u8); break;
    // Whether plain char is signed depends on the platform. Going through signed char shows the
    // byte 0xff as -1 everywhere.
    case ValueKind::I8: snprintf(number, sizeof number, "%d", (int)(signed char)value.i8); break;
    case ValueKind::Bool: return name + " " + (value.boolean ? "true" : "false");
    case ValueKind::F32: snprintf(number, sizeof number, "%g", (double)value.f32); break;
    // 17 significant digits are enough to read the same double back, at the price of 0.1 showing
    // as 0.10000000000000001.
    case ValueKind::F64: snprintf(number, sizeof number, "%.17g", value.f64); break;
    case ValueKind::Str:
        return name + " " + quoted_text(value.text.data(), value.text.size());
    case ValueKind::Bytes:
        return "bytes[" + std::to_string(value.bytes.size()) + "] " +
               hex_text(value.bytes.data(), value.bytes.size());
    }
    return name + " " + number;
}

}  // namespace qlx_console
