// Command-line parsing shared by the subcommands: options with or without a
// value ("--device 3", "--device=3"), positional words, and the connect
// options every probe command takes.
#ifndef QLX_CONSOLE_COMMAND_LINE_H
#define QLX_CONSOLE_COMMAND_LINE_H

#include <map>
#include <string>
#include <vector>

#include "session.h"

namespace qlx_console {

struct OptionRule {
    const char* name;  // "--device"
    bool takes_value;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // option -> value ("" for flags)
    bool help = false;

    bool has(const char* name) const { return values.count(name) != 0; }
    std::string get(const char* name, const std::string& fallback = std::string()) const;
};

// False with the reason in error for an unknown option or a missing value.
// "--help" and "-h" set help. "--" ends the options.
bool parse_args(const std::vector<std::string>& words, const std::vector<OptionRule>& rules,
                ParsedArgs& args, std::string& error);

// The options of connect_options_help(), to append to a command's rules.
std::vector<OptionRule> with_connect_options(std::vector<OptionRule> rules);
const char* connect_options_help();
// Fills a target from --device / --emu / --main; false with error when they
// do not fit together or a number is bad.
bool connect_target(const ParsedArgs& args, ConnectTarget& target, std::string& error);

// Numbers given to options: the whole text, range checked.
bool option_number(const ParsedArgs& args, const char* name, uint64_t minimum, uint64_t maximum,
                   uint64_t fallback, uint64_t& value, std::string& error);
bool option_seconds(const ParsedArgs& args, const char* name, double fallback, double maximum,
                    double& value, std::string& error);

}  // namespace qlx_console

#endif
