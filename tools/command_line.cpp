/*
 * Turns a command's words into options and positional arguments, then option texts into checked
 * values. parse_args runs first, on rules that probe commands extend through with_connect_options,
 * and the ParsedArgs it fills is what connect_target, option_number and option_seconds read. A
 * check that fails returns false with a one-line reason in error and prints nothing, so the caller
 * decides how to report it.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "typed_values.h"

namespace qlx_console {

// The fallback stands in only for an option that was not given; one given with an empty value, as
// in "--plot=", returns the empty text.
std::string ParsedArgs::get(const char* name, const std::string& fallback) const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
}

// Stops at the first bad word, so args is only partly filled when this returns false. An option
// given twice keeps its last value.
bool parse_args(const std::vector<std::string>& words, const std::vector<OptionRule>& rules,
                ParsedArgs& args, std::string& error) {
    bool options_done = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is positional too, as is everything after "--", even words that look like
        // options.
        if (options_done || word.size() < 2 || word[0] != '-' ||
            (word[1] != '-' && word != "-h")) {
            // "-3" and the like are values, not options.
            args.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            args.help = true;
            continue;
        }
        std::string name = word;
        std::string value;
        bool inline_value = false;
        size_t equals = word.find('=');
        // Splits at the first "=" only: "--main=a=b" gives the name "--main" and the value "a=b".
        if (equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            inline_value = true;
        }
        const OptionRule* option = nullptr;
        for (const OptionRule& candidate : rules) {
            if (name == candidate.name) option = &candidate;
        }
        if (option == nullptr) {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (option->takes_value && !inline_value) {
            if (i + 1 >= words.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            // The next word is taken whatever it looks like, so "--object --plot" makes "--plot"
            // the value; the increment keeps the loop from reading it again as an option.
            value = words[++i];
        } else if (!option->takes_value && inline_value) {
            error = "option " + name + " takes no value";
            return false;
        }
        args.values[name] = value;
    }
    return true;
}

std::vector<OptionRule> with_connect_options(std::vector<OptionRule> rules) {
    rules.push_back({"--device", true});
    rules.push_back({"--emu", true});
    rules.push_back({"--main", true});
    return rules;
}

const char* connect_options_help() {
    return "Connect options (default: --device 0):\n"
           "  --device N      connect with EMU_connect(N): emulator \\\\.\\QLX770<N>, main\n"
           "                  name qlx770.out, service qlx770:<N>\n"
           "  --emu NAME      connect with EMU_connect_named(NAME, FILE)\n"
           "  --main FILE     the main name for --emu (default qlx770.out); its stem picks\n"
           "                  the adapter library and firmware image and must occur in NAME\n";
}

bool connect_target(const ParsedArgs& args, ConnectTarget& target, std::string& error) {
    if (args.has("--device") && (args.has("--emu") || args.has("--main"))) {
        error = "give either --device or --emu/--main, not both";
        return false;
    }
    if (args.has("--main") && !args.has("--emu")) {
        error = "--main needs --emu";
        return false;
    }
    if (args.has("--emu")) {
        target.by_device = false;
        target.emuname = args.get("--emu");
        target.mainname = args.get("--main", "qlx770.out");
        if (target.emuname.size() > 400 || target.mainname.size() > 100) {
            error = "emulator or main name too long";
            return false;
        }
        return true;
    }
    target.by_device = true;
    target.device = 0;
    if (args.has("--device")) {
        int64_t device = 0;
        // EMU_connect forms the name in a small buffer: keep to nine digits.
        if (!parse_signed(args.get("--device"), 0, 999999999, device)) {
            error = "--device wants a number from 0 to 999999999, not '" + args.get("--device") +
                    "'";
            return false;
        }
        // The cast loses nothing: 999999999 is below the int32_t limit of 2147483647.
        target.device = static_cast<int32_t>(device);
    }
    return true;
}

bool option_number(const ParsedArgs& args, const char* name, uint64_t minimum, uint64_t maximum,
                   uint64_t fallback, uint64_t& value, std::string& error) {
    // The fallback is not held to the range, so a caller can pass one outside it to mean "not
    // given", as bench does with 0 for --calls, whose minimum is 1.
    value = fallback;
    if (!args.has(name)) return true;
    if (!parse_unsigned(args.get(name), maximum, value) || value < minimum) {
        error = std::string(name) + " wants a number from " + std::to_string(minimum) + " to " +
                std::to_string(maximum) + ", not '" + args.get(name) + "'";
        return false;
    }
    return true;
}

bool option_seconds(const ParsedArgs& args, const char* name, double fallback, double maximum,
                    double& value, std::string& error) {
    value = fallback;
    if (!args.has(name)) return true;
    std::string text = args.get(name);
    char* end = nullptr;
    errno = 0;
    // Empty or overlong text skips strtod and leaves end null, which the test below must check
    // before it reads *end. That test also turns down trailing text ("2s"), overflow through errno
    // ("1e999"), and "inf" and "nan", which strtod itself accepts.
    double parsed = text.empty() || text.size() > 32 ? -1 : strtod(text.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(parsed) || parsed < 0 ||
        parsed > maximum) {
        error = std::string(name) + " wants seconds from 0 to " + std::to_string((int)maximum) +
                ", not '" + text + "'";
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace qlx_console
