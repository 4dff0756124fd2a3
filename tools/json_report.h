// --json: one JSON object per run for scripts and CI. The commands that
// offer it fill the report as they go; main prints it at the end, with the
// exit code and every line the run printed (the tool's and the library's)
// under "output", so standard output holds the object alone.
#ifndef QLX_CONSOLE_JSON_REPORT_H
#define QLX_CONSOLE_JSON_REPORT_H

#include <nlohmann/json.hpp>

#include "typed_values.h"

namespace qlx_console {

bool json_requested();
void set_json_requested(bool requested);
// The object main prints; commands add their fields.
nlohmann::json& json_report();

// {"type": "u32", "value": 5}; strings as text, byte blocks as hex.
nlohmann::json json_value(const Value& value);

// Lines of text, without their line ends.
nlohmann::json json_lines(const std::string& text);

}  // namespace qlx_console

#endif
