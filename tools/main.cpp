// qlx_console: drives the qlx4xx_varp library the way a host does, from the
// command line, and runs the scripted demo session against the simulated
// probe.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "library_api.h"
#include "platform/console_os.h"

using namespace qlx_console;

namespace {

void print_overview() {
    printf("usage: qlx_console [--lib PATH] [--tmpdir DIR] COMMAND [options]\n"
           "       qlx_console --version\n"
           "\n"
           "Talks to a JTAG debug probe through the qlx4xx_varp library, loaded the way a\n"
           "host loads it: %s beside this tool, or the file given with --lib PATH.\n"
           "--tmpdir DIR sets TMPDIR, TMP and TEMP to DIR in the tool's own environment\n"
           "before the library is loaded, so the diagnostic log goes under DIR.\n"
           "\n"
           "Commands:\n",
           os::library_file_name());
    for (const Command* command = commands(); command->name != nullptr; ++command)
        printf("  %-8s %s\n", command->name, command->summary);
    printf("\n'qlx_console COMMAND --help' shows a command's options and examples.\n"
           "\n%s",
           exit_code_help());
}

// The tool is built from the same tree as the library, so it carries the
// header's version; the library file it would load may be another build,
// and only a DLL's version resource says which.
int print_version(const std::string& library_path) {
    printf("qlx_console %s\n", QLX4XX_VARP_VERSION_STRING);
    printf("library header: %d.%d.%d\n", QLX4XX_VARP_VERSION_MAJOR, QLX4XX_VARP_VERSION_MINOR,
           QLX4XX_VARP_VERSION_PATCH);
    std::string path = library_path.empty() ? default_library_path() : library_path;
    std::string version;
    if (os::file_version(path, version))
        printf("library file: %s, version resource %s\n", path.c_str(), version.c_str());
    else
        printf("library file: %s, version resource: none\n", path.c_str());
    return EXIT_OK;
}

// The commands whose results a script may want whole.
bool offers_json(const std::string& command) {
    return command == "info" || command == "lookup" || command == "call" || command == "bench" ||
           command == "module";
}

// Takes --json out of a command's words (options end at "--").
bool take_json_option(Words& words) {
    bool found = false;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") break;
        if (words[i] == "--json") {
            words.erase(words.begin() + static_cast<long>(i));
            found = true;
            --i;
        }
    }
    return found;
}

// Runs the command with everything it prints caught, then prints the one
// JSON object: the command's fields, its exit code and those lines.
int run_with_json(const Command& command, const Words& words) {
    set_json_requested(true);
    nlohmann::json& report = json_report();
    report["command"] = command.name;
    os::StdoutCapture capture;
    bool caught = os::begin_stdout_capture(capture);
    int code = command.run(words);
    std::string printed = caught ? os::end_stdout_capture(capture) : std::string();
    report["exit_code"] = code;
    report["ok"] = code == EXIT_OK;
    report["output"] = json_lines(printed);
    std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    printf("%s\n", text.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    std::string library_path;
    std::string temp_directory;
    bool library_given = false;
    bool temp_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i] != nullptr ? argv[i] : "";
        // --lib and --tmpdir may stand anywhere; they belong to the tool, not
        // to a command.
        bool is_lib = word == "--lib" || word.compare(0, 6, "--lib=") == 0;
        bool is_tmp = word == "--tmpdir" || word.compare(0, 9, "--tmpdir=") == 0;
        if (!is_lib && !is_tmp) {
            words.push_back(word);
            continue;
        }
        std::string name = is_lib ? "--lib" : "--tmpdir";
        std::string value;
        if (word == name) {
            if (i + 1 >= argc) {
                printf("error: option %s needs a value\n", name.c_str());
                return EXIT_USAGE;
            }
            value = argv[++i] != nullptr ? argv[i] : "";
        } else {
            value = word.substr(name.size() + 1);
        }
        if (is_lib) {
            library_path = value;
            library_given = true;
        } else {
            temp_directory = value;
            temp_given = true;
        }
    }
    if (temp_given) {
        std::error_code failure;
        if (temp_directory.empty() || !std::filesystem::is_directory(temp_directory, failure)) {
            printf("error: --tmpdir %s is not a directory\n", temp_directory.c_str());
            return EXIT_USAGE;
        }
        // Under Wine this is the only way to move the log: the Unix TMP and
        // TEMP do not reach the Windows environment.
        os::set_environment("TMPDIR", temp_directory.c_str());
        os::set_environment("TMP", temp_directory.c_str());
        os::set_environment("TEMP", temp_directory.c_str());
        set_temp_directory_given(true);
    }
    if (!words.empty() && words[0] == "--version") {
        if (words.size() > 1) {
            printf("error: unexpected argument '%s' after --version\n", words[1].c_str());
            return EXIT_USAGE;
        }
        return print_version(library_path);
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        if (words.size() >= 2 && words[0] == "help") {
            for (const Command* command = commands(); command->name != nullptr; ++command) {
                if (words[1] == command->name) {
                    print_command_help(*command);
                    return EXIT_OK;
                }
            }
        }
        print_overview();
        return words.empty() ? EXIT_USAGE : EXIT_OK;
    }
    const Command* chosen = nullptr;
    for (const Command* command = commands(); command->name != nullptr; ++command) {
        if (words[0] == command->name) chosen = command;
    }
    if (chosen == nullptr) {
        printf("error: unknown command '%s' (see qlx_console --help)\n", words[0].c_str());
        return EXIT_USAGE;
    }
    Words rest(words.begin() + 1, words.end());
    for (const std::string& word : rest) {
        if (word == "--help" || word == "-h") {
            print_command_help(*chosen);
            return EXIT_OK;
        }
        if (word == "--") break;
    }
    if (chosen->needs_library) {
        if (library_given) {
            if (library_path.empty()) {
                printf("error: --lib needs a file name\n");
                return EXIT_USAGE;
            }
            // A bare file name means the file here, not a search of the
            // loader's path.
            if (library_path.find_first_of("/\\") == std::string::npos)
                library_path = std::string(".") + os::path_separator() + library_path;
        }
        set_library_path(library_path);
    }
    if (offers_json(chosen->name) && take_json_option(rest)) return run_with_json(*chosen, rest);
    return chosen->run(rest);
}
