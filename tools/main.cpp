// qlx_console: drives the qlx4xx_varp library the way a host does, from the
// command line, and runs the scripted demo session against the simulated
// probe.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "console_output.h"
#include "exit_codes.h"
#include "json_report.h"
#include "library_api.h"

#include "dynamic_library.h"
#include "environment.h"
#include "file_version.h"
#include "standard_streams.h"

using namespace qlx_console;

namespace {

void print_overview(FILE* out) {
    fprintf(out,
            "usage: qlx_console [--lib PATH] [--tmpdir DIR] [--json] [-q | -v] COMMAND [options]\n"
            "       qlx_console --version\n"
            "\n"
            "Talks to a JTAG debug probe through the qlx4xx_varp library, loaded the way a\n"
            "host loads it: %s beside this tool, or the file given with --lib PATH.\n"
            "--tmpdir DIR sets TMPDIR, TMP and TEMP to DIR in the tool's own environment\n"
            "before the library is loaded, so the diagnostic log goes under DIR; a missing\n"
            "DIR is made.\n"
            "\n"
            "Commands:\n",
            qlx_os::library_file_name());
    for (const Command* command = commands(); command->name != nullptr; ++command)
        fprintf(out, "  %-8s %s\n", command->name, command->summary);
    fprintf(out, "\n'qlx_console COMMAND --help' shows a command's options and examples.\n"
                 "\n%s\n%s",
            output_streams_help(), exit_code_help());
}

// What the library file says of itself (qlx_version), or why it cannot say.
std::string library_version(const std::string& path) {
    LibraryApi& api = library();
    std::string error;
    if (api.module == nullptr && !load_library_api(path, api, error))
        return "unknown (" + error + ")";
    if (api.qlx_version == nullptr) return "unknown (" + path + " does not export qlx_version)";
    const char* text = nullptr;
    const uint32_t number = api.qlx_version(&text);
    char line[64];
    std::snprintf(line, sizeof line, "%s (0x%06x)", text ? text : "?",
                  static_cast<unsigned>(number));
    return line;
}

// The tool is built from the same tree as the library, so it carries the
// header's version; the library file it would load may be another build,
// which its own qlx_version (and a DLL's version resource) says.
int print_version(const std::string& library_path) {
    printf("qlx_console %s\n", QLX4XX_VARP_VERSION_STRING);
    printf("library header: %d.%d.%d\n", QLX4XX_VARP_VERSION_MAJOR, QLX4XX_VARP_VERSION_MINOR,
           QLX4XX_VARP_VERSION_PATCH);
    std::string path = library_path.empty() ? default_library_path() : library_path;
    std::string version;
    bool resource = qlx_os::file_version(path, version);
    if (resource)
        printf("library file: %s, version resource %s\n", path.c_str(), version.c_str());
    else
        printf("library file: %s, version resource: none\n", path.c_str());
    const std::string library_reports = library_version(path);
    printf("library version: %s\n", library_reports.c_str());
    if (json_requested()) {
        nlohmann::json& report = json_report();
        report["command"] = "--version";
        report["version"] = QLX4XX_VARP_VERSION_STRING;
        report["library_file"] = path;
        report["version_resource"] = resource ? nlohmann::json(version) : nlohmann::json();
        report["library_version"] = library_reports;
    }
    return EXIT_OK;
}

// Takes every flag of the given names out of words, wherever it stands
// (capture's command after its "--" included); true when one was there. No
// command takes these words as values of its own.
bool take_flag(Words& words, std::initializer_list<const char*> names) {
    bool found = false;
    for (size_t i = 0; i < words.size(); ++i) {
        for (const char* name : names) {
            if (words[i] != name) continue;
            words.erase(words.begin() + static_cast<long>(i));
            found = true;
            --i;
            break;
        }
    }
    return found;
}

struct ToolOptions {
    std::string library_path;
    std::string temp_directory;
    bool library_given = false;
    bool temp_given = false;
};

// --lib and --tmpdir may stand anywhere; they belong to the tool, not to a
// command.
int take_tool_options(Words& words, ToolOptions& options) {
    Words rest;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        bool is_lib = word == "--lib" || word.compare(0, 6, "--lib=") == 0;
        bool is_tmp = word == "--tmpdir" || word.compare(0, 9, "--tmpdir=") == 0;
        if (!is_lib && !is_tmp) {
            rest.push_back(word);
            continue;
        }
        std::string name = is_lib ? "--lib" : "--tmpdir";
        std::string value;
        if (word == name) {
            if (i + 1 >= words.size()) {
                print_error("option " + name + " needs a value");
                return EXIT_USAGE;
            }
            value = words[++i];
        } else {
            value = word.substr(name.size() + 1);
        }
        if (is_lib) {
            options.library_path = value;
            options.library_given = true;
        } else {
            options.temp_directory = value;
            options.temp_given = true;
        }
    }
    words = rest;
    return EXIT_OK;
}

// A missing directory is made (with its parents), as a user giving a fresh
// place for the log expects.
int use_temp_directory(const std::string& directory) {
    if (directory.empty()) {
        print_error("--tmpdir needs a directory name");
        return EXIT_USAGE;
    }
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure) {
        print_error("--tmpdir " + directory + ": cannot make the directory: " + failure.message());
        return EXIT_FILE;
    }
    if (!std::filesystem::is_directory(directory, failure)) {
        print_error("--tmpdir " + directory + " is not a directory" +
                    (failure ? ": " + failure.message() : std::string()));
        return EXIT_FILE;
    }
    // Under Wine this is the only way to move the log: the Unix TMP and
    // TEMP do not reach the Windows environment.
    qlx_os::set_environment("TMPDIR", directory.c_str());
    qlx_os::set_environment("TMP", directory.c_str());
    qlx_os::set_environment("TEMP", directory.c_str());
    set_temp_directory_given(true);
    return EXIT_OK;
}

const Command* find_command(const std::string& name) {
    for (const Command* command = commands(); command->name != nullptr; ++command) {
        if (name == command->name) return command;
    }
    return nullptr;
}

// Everything after the tool's own options: the command line's meaning and
// the command's run.
int run_tool(Words words, const ToolOptions& options) {
    if (!words.empty() && words[0] == "--version") {
        if (words.size() > 1) {
            print_error("unexpected argument '" + words[1] + "' after --version");
            return EXIT_USAGE;
        }
        return print_version(options.library_path);
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        if (words.size() >= 2 && words[0] == "help") {
            const Command* command = find_command(words[1]);
            if (command != nullptr) {
                print_command_help(*command);
                return EXIT_OK;
            }
        }
        if (words.empty()) {
            // A mistake, so the usage goes with the errors.
            flush_results();
            print_overview(stderr);
            if (json_requested()) json_report()["error"] = "no command given";
            return EXIT_USAGE;
        }
        print_overview(stdout);
        return EXIT_OK;
    }
    const Command* chosen = find_command(words[0]);
    if (chosen == nullptr) {
        print_error("unknown command '" + words[0] + "' (see qlx_console --help)");
        return EXIT_USAGE;
    }
    if (json_requested()) json_report()["command"] = chosen->name;
    Words rest(words.begin() + 1, words.end());
    for (const std::string& word : rest) {
        if (word == "--help" || word == "-h") {
            print_command_help(*chosen);
            return EXIT_OK;
        }
        if (word == "--") break;
    }
    if (chosen->needs_library) {
        std::string library_path = options.library_path;
        if (options.library_given) {
            if (library_path.empty()) {
                print_error("--lib needs a file name");
                return EXIT_USAGE;
            }
            // A bare file name means the file here, not a search of the
            // loader's path.
            if (library_path.find_first_of("/\\") == std::string::npos)
                library_path = std::string(".") + qlx_os::path_separator() + library_path;
        }
        set_library_path(library_path);
    }
    return chosen->run(rest);
}

int run_tool_with_options(Words words) {
    ToolOptions options;
    int code = take_tool_options(words, options);
    if (code != EXIT_OK) return code;
    if (options.temp_given) {
        code = use_temp_directory(options.temp_directory);
        if (code != EXIT_OK) return code;
    }
    return run_tool(words, options);
}

// Runs the tool with everything printed on standard output caught, then
// prints the one JSON object: the command's fields, its exit code, the
// error if any and those lines. Standard error keeps its lines as without
// --json; they are in "messages" too.
int run_with_json(const Words& words) {
    set_json_requested(true);
    nlohmann::json& report = json_report();
    report["command"] = nullptr;
    report["messages"] = nlohmann::json::array();
    qlx_os::StdoutCapture capture;
    bool caught = qlx_os::begin_stdout_capture(capture);
    int code = run_tool_with_options(words);
    std::string printed = caught ? qlx_os::end_stdout_capture(capture) : std::string();
    report["exit_code"] = code;
    report["ok"] = code == EXIT_OK;
    if (code != EXIT_OK && !report.contains("error"))
        report["error"] = report["messages"].empty() ? nlohmann::json(exit_code_name(code))
                                                     : report["messages"].back();
    report["output"] = json_lines(printed);
    std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    printf("%s\n", text.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    Words words;
    for (int i = 1; i < argc; ++i) words.push_back(argv[i] != nullptr ? argv[i] : "");
    // Taken first, so that even a mistake in the rest of the line is
    // answered in the form asked for.
    bool json = take_flag(words, {"--json"});
    bool quiet = take_flag(words, {"-q", "--quiet"});
    bool verbose = take_flag(words, {"-v", "--verbose"});
    set_verbosity(verbose ? Verbosity::verbose : quiet ? Verbosity::quiet : Verbosity::normal);
    if (json) return run_with_json(words);
    return run_tool_with_options(words);
}
