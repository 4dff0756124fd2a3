// qlx_console: drives the qlx4xx_varp library the way a host does, from the
// command line, and runs the scripted demo session against the simulated
// probe.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "exit_codes.h"
#include "library_api.h"
#include "platform/console_os.h"

using namespace qlx_console;

namespace {

void print_overview() {
    printf("usage: qlx_console [--lib PATH] COMMAND [options]\n"
           "\n"
           "Talks to a JTAG debug probe through the qlx4xx_varp library, loaded the way a\n"
           "host loads it: %s beside this tool, or the file given with --lib PATH.\n"
           "\n"
           "Commands:\n",
           os::library_file_name());
    for (const Command* command = commands(); command->name != nullptr; ++command)
        printf("  %-8s %s\n", command->name, command->summary);
    printf("\n'qlx_console COMMAND --help' shows a command's options and examples.\n"
           "\n%s",
           exit_code_help());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    std::string library_path;
    bool library_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i] != nullptr ? argv[i] : "";
        // --lib may stand anywhere; it belongs to the tool, not a command.
        if (word == "--lib" || word.compare(0, 6, "--lib=") == 0) {
            if (word == "--lib") {
                if (i + 1 >= argc) {
                    printf("error: option --lib needs a value\n");
                    return EXIT_USAGE;
                }
                library_path = argv[++i];
            } else {
                library_path = word.substr(6);
            }
            library_given = true;
            continue;
        }
        words.push_back(word);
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
    int code = chosen->run(rest);
    fflush(stdout);
    return code;
}
