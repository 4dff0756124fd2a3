/*
 * Holds the process-wide JSON report and turns typed values and printed text into JSON for it.
 * Callers add fields through the reference json_report returns, so changes from different commands
 * gather in one object.
 */
#include "json_report.h"

namespace qlx_console {

namespace {
bool requested = false;
}  // namespace

bool json_requested() { return requested; }
void set_json_requested(bool on) { requested = on; }

// Starts as an explicit empty object, because a default-constructed nlohmann value is null and a
// run that adds nothing would then show as null.
nlohmann::json& json_report() {
    static nlohmann::json report = nlohmann::json::object();
    return report;
}

nlohmann::json json_value(const Value& value) {
    // The nested braces make an object: nlohmann reads a list of pairs whose first items are
    // strings as keys with values.
    nlohmann::json out = {{"type", kind_name(value.kind)}};
    switch (value.kind) {
    case ValueKind::U32: out["value"] = value.u32; break;
    case ValueKind::I32: out["value"] = value.i32; break;
    case ValueKind::U16: out["value"] = value.u16; break;
    case ValueKind::I16: out["value"] = value.i16; break;
    case ValueKind::U8: out["value"] = value.u8; break;
    case ValueKind::I8: out["value"] = static_cast<int>(value.i8); break;
    // Any nonzero boolean is reported as true.
    case ValueKind::Bool: out["value"] = value.boolean != 0; break;
    case ValueKind::F32: out["value"] = value.f32; break;
    case ValueKind::F64: out["value"] = value.f64; break;
    // Text from the probe need not be UTF-8: main dumps the report with
    // invalid bytes replaced, never refused.
    case ValueKind::Str: out["value"] = value.text; break;
    case ValueKind::Bytes:
        out["value"] = hex_text(value.bytes.data(), value.bytes.size(), value.bytes.size());
        break;
    }
    return out;
}

// Empty lines are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", "" and "b". Empty
// text gives an empty array. One trailing '\r' is dropped from a line.
nlohmann::json json_lines(const std::string& text) {
    nlohmann::json lines = nlohmann::json::array();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace qlx_console
