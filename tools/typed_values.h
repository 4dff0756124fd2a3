// Values typed on the command line ("u32:5", "str:hello", "bytes:0a0b") and
// result shapes ("i16,u16"), parsed with every length bounded.
#ifndef QLX_CONSOLE_TYPED_VALUES_H
#define QLX_CONSOLE_TYPED_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qlx_console {

enum class ValueKind { U32, I32, U16, I16, U8, I8, Bool, F32, F64, Str, Bytes };

// Limits that keep a call inside one message and a command line sane.
const size_t MAX_VALUES = 64;
const size_t MAX_VALUE_BYTES = 60000;  // one string or byte block
const uint32_t MAX_DECODED_BYTES = 65536;

struct Value {
    ValueKind kind = ValueKind::U32;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    unsigned char u8 = 0;
    char i8 = 0;
    int32_t boolean = 0;
    float f32 = 0;
    double f64 = 0;
    std::string text;            // Str, encoding side
    std::vector<uint8_t> bytes;  // Bytes, encoding side
    // Decoding side: what the library's xdr_string / xdr_bytes allocated,
    // released by the free pass.
    char* decoded_text = nullptr;
    uint8_t* decoded_bytes = nullptr;
    uint32_t decoded_length = 0;
};

// "u32", "i16", "str", ... (a few long spellings too). False when unknown.
bool parse_kind(const std::string& name, ValueKind& kind);
const char* kind_name(ValueKind kind);

// One "TYPE:VALUE" word. False with the reason in error.
bool parse_value(const std::string& word, Value& value, std::string& error);
// A comma-separated list of kinds; "" and "void" give an empty list.
bool parse_shape(const std::string& shape, std::vector<Value>& values, std::string& error);

// "u32 5", "str \"hi\"", "bytes[2] 0a0b" for output; decoded strings and
// blocks are shown once keep_decoded has copied them.
std::string describe_value(const Value& value);

// Strict number parsing: the whole text, base 0 (0x hex), range checked.
bool parse_unsigned(const std::string& text, uint64_t maximum, uint64_t& value);
bool parse_signed(const std::string& text, int64_t minimum, int64_t maximum, int64_t& value);
// Hex digits, two per byte, optional ':' or ' ' between bytes.
bool parse_hex(const std::string& text, std::vector<uint8_t>& bytes, size_t maximum);
std::string hex_text(const uint8_t* bytes, size_t length, size_t maximum_shown = 64);
// Printable text with quotes; other bytes as \xNN, cut after maximum_shown.
std::string quoted_text(const char* text, size_t length, size_t maximum_shown = 80);

}  // namespace qlx_console

#endif
