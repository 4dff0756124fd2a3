// lookup: interface ids by name (EMU_load_interface).
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "session.h"

namespace qlx_console {

const char LOOKUP_HELP[] =
    "usage: qlx_console lookup [connect options] NAME...\n"
    "\n"
    "Asks the probe for the object id of each named interface (EMU_load_interface)\n"
    "and prints \"NAME = ID\", or \"NAME not offered\" (exit code 5) when the probe\n"
    "has no such interface.\n"
    "\n"
    "Examples:\n"
    "  qlx_console lookup kelpo\n"
    "  qlx_console lookup --device 2 kelpo echo\n";

// Each check of the arguments comes before connect_session, so a usage error is reported without
// touching the probe. Once connected, the names are asked in the order given, and a missing one
// does not stop those after it.
int run_lookup(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, with_connect_options({}), args, error))
        return usage_error("lookup", error);
    if (args.positional.empty()) return usage_error("lookup", "give at least one interface name");
    if (args.positional.size() > 64) return usage_error("lookup", "at most 64 names at a time");
    for (const std::string& name : args.positional) {
        if (name.empty() || name.size() > 255)
            return usage_error("lookup", "interface names have 1 to 255 characters");
    }
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("lookup", error);
    Session session;
    int code = connect_session(target, session);
    // A failed connect returns its own code and skips disconnect_session, which is called once
    // below after the last name.
    if (code != EXIT_OK) return code;
    int result = EXIT_OK;
    for (const std::string& name : args.positional) {
        std::string printed;
        EmuConnection found = library_prints_lines(printed, [&] {
            return library().EMU_load_interface(name.c_str(), &session.connection, 0);
        });
        // An id of 0xFFFF means that the interface is not offered, and becomes null in the report.
        // The name is the key, so a name given twice leaves one entry.
        if (json_requested())
            json_report()["interfaces"][name] =
                found.id == 0xFFFF ? nlohmann::json() : nlohmann::json(found.id);
        if (found.id == 0xFFFF) {
            printf("%s not offered\n", name.c_str());
            // Nothing sets this back to EXIT_OK: with one missing name and one found after it, the
            // exit code still tells of the missing one.
            result = EXIT_CALL_FAILED;
        } else {
            printf("%s = %u\n", name.c_str(), static_cast<unsigned>(found.id));
        }
    }
    disconnect_session(session);
    return result;
}

}  // namespace qlx_console
