// info: one connect and everything it tells about the probe and the
// library's set-up.
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "log_path.h"
#include "log_status.h"
#include "session.h"
#include "wire_tap.h"

namespace qlx_console {

const char INFO_HELP[] =
    "usage: qlx_console info [connect options]\n"
    "\n"
    "Connects, prints what the connect used and learnt, and disconnects: the service\n"
    "name, the adapter library and firmware image, the client id the probe assigned\n"
    "(known with the simulated probe), the firmware version text and whether it\n"
    "passes the library's gate (at least 1.0.0.6), the id of the scan interface\n"
    "\"kelpo\", and where the diagnostic log went.\n"
    "\n"
    "Examples:\n"
    "  qlx_console info\n"
    "  qlx_console info --device 3\n"
    "  qlx_console info --emu MyQLX770 --main qlx770.out\n";

// Bad arguments, a library that does not load and a failed connect each return early with their
// own code. After the connect, a missing version or log only changes what is printed, and the exit
// code depends on the scan interface alone.
int run_info(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, with_connect_options({}), args, error)) return usage_error("info", error);
    if (!args.positional.empty())
        return usage_error("info", "unexpected argument '" + args.positional[0] + "'");
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("info", error);

    int loaded = ensure_library();
    if (loaded != EXIT_OK) return loaded;
    LibraryApi& api = library();
    Session session;
    // The order matters here: the names come from the target, the service name is composed from
    // the names, and the adapter library path that the tap needs is worked out from the service
    // name.
    target_names(target, session.emuname, session.mainname);
    compose_service_name(session.emuname, session.mainname, session.service);
    WireTap tap;
    tap.attach(adapter_library_path(api, session.service));

    // A failed connect returns without disconnect_session; every path below this point runs
    // through to the disconnect at the end.
    int code = connect_session(target, session);
    if (code != EXIT_OK) return code;

    printf("service:          %s\n", session.service.c_str());
    // The std::string built for the by_device case is a temporary that lives until printf returns,
    // so its c_str() stays valid for the call. Moving that pointer into a variable first would
    // leave it dangling.
    printf("connected with:   EMU_connect_named_ex, with the names of %s\n",
           target.by_device ? ("EMU_connect(" + std::to_string(target.device) + ")").c_str()
                            : "EMU_connect_named");
    printf("emulator name:    %s\n", session.emuname.c_str());
    printf("main name:        %s\n", session.mainname.c_str());
    printf("library:          %s\n", api.path.c_str());
    printf("adapter library:  %s%s\n", adapter_library_path(api, session.service).c_str(),
           tap.available() ? " (simulated probe)" : "");
    // Has no initial value, so its fields may be read only when simulated is true; the tests below
    // check simulated first for that reason.
    qsim_connection_info probe;
    bool simulated = tap.connection(session.service, probe);
    // The simulated probe says which image it was given; otherwise show the
    // one the library's search finds.
    printf("firmware image:   %s\n", simulated && probe.image_path[0] != '\0'
                                          ? probe.image_path
                                          : firmware_image_path(api, session.service).c_str());
    if (simulated)
        printf("client id:        0x%08lx\n", static_cast<unsigned long>(probe.client_id));
    else
        printf("client id:        (not known: only the simulated probe reports it)\n");
    printf("reply port (pid): %u\n", static_cast<unsigned>(session.connection.pid));

    std::string version;
    // Two separate results: have_version says whether the text was read, parsed whether it could
    // be split into four numbers. The text is printed in either case, the gate line only when it
    // parsed.
    bool have_version = firmware_version(session, version);
    uint32_t packed = 0;
    bool parsed = packed_firmware_version(version, packed);
    printf("firmware version: \"%s\"%s\n", version.c_str(), have_version ? "" : " (not read)");
    if (parsed) {
        // The connect succeeded, so the gate (run at the first connect of
        // the process) passed.
        printf("firmware gate:    passed (%u.%u.%u.%u, at least 1.0.0.6)\n", packed >> 24,
               (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF);
    }

    std::string printed;
    EmuConnection kelpo = library_prints_lines(
        printed, [&] { return api.EMU_load_interface("kelpo", &session.connection, 0); });
    // 0xFFFF is the id that means no interface; the report and the exit code below test for the
    // same value.
    if (kelpo.id != 0xFFFF)
        printf("scan interface:   kelpo = %u\n", static_cast<unsigned>(kelpo.id));
    else
        printf("scan interface:   kelpo not offered\n");

    std::string log;
    // Declared outside the if because the JSON report uses it too; it stays empty when there is no
    // log path.
    std::vector<std::string> log_status;
    if (log_file_path(session.service, log)) {
        printf("diagnostic log:   %s\n", log.c_str());
        log_status = log_status_lines(session.service, log_before_connect());
        for (const std::string& line : log_status) printf("log status:       %s\n", line.c_str());
    }
    if (json_requested()) {
        nlohmann::json& report = json_report();
        report["service"] = session.service;
        report["emulator_name"] = session.emuname;
        report["main_name"] = session.mainname;
        report["library"] = api.path;
        report["adapter_library"] = adapter_library_path(api, session.service);
        report["simulated_probe"] = tap.available();
        report["firmware_image"] = simulated && probe.image_path[0] != '\0'
                                       ? std::string(probe.image_path)
                                       : firmware_image_path(api, session.service);
        // A default-made json value is null, so the report keeps the key and shows an unknown
        // value as null instead of 0 or an empty text. Both arms must be json for the conditional
        // to have one type.
        report["client_id"] = simulated ? nlohmann::json(probe.client_id) : nlohmann::json();
        report["reply_port"] = session.connection.pid;
        report["firmware_version"] = have_version ? nlohmann::json(version) : nlohmann::json();
        report["firmware_gate_passed"] = parsed;
        report["scan_interface"] = kelpo.id != 0xFFFF ? nlohmann::json(kelpo.id) : nlohmann::json();
        report["log_file"] = log;
        report["log_status"] = log_status;
        // The empty test must come first, since log_status[0] does not exist without a log path.
        // The 10 is the length of "written by", so only the start of the first status line is
        // compared.
        report["log_written_by_this_session"] =
            !log_status.empty() && log_status[0].compare(0, 10, "written by") == 0;
    }
    // Comes last because the version read and the interface load above both work on the open
    // session.
    disconnect_session(session);
    return kelpo.id != 0xFFFF ? EXIT_OK : EXIT_CALL_FAILED;
}

}  // namespace qlx_console
