#include "connect_diagnosis.h"

#include <cstdio>

#include "log_path.h"

#include "dynamic_library.h"
#include "library_search.h"

namespace qlx_console {

bool adapter_loads(const std::string& path, std::string& reason) {
    void* module = qlx_os::load_library(path, reason);
    if (module == nullptr) return false;
    qlx_os::free_library(module);
    return true;
}

namespace {

std::string version_text(uint32_t packed) {
    return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xFF) + "." +
           std::to_string((packed >> 8) & 0xFF) + "." + std::to_string(packed & 0xFF);
}

std::string code_name(int32_t code) {
    if (code == EMU_ERR_CONNECT) return "EMU_ERR_CONNECT";
    if (code == EMU_ERR_FIRMWARE_VERSION) return "EMU_ERR_FIRMWARE_VERSION";
    return "an unknown code";
}

// The gate's own reading of the version text, for the user to compare.
std::string gate_line(const ConnectFailure& failure) {
    if (!failure.version_read)
        return "error: firmware gate failed: the firmware version could not be read; the "
               "library needs at least 1.0.0.6";
    uint32_t packed = 0;
    if (!packed_firmware_version(failure.firmware_version, packed))
        return "error: firmware gate failed: version text \"" + failure.firmware_version +
               "\" has no version after a space; the library needs at least 1.0.0.6";
    return "error: firmware gate failed: version text \"" + failure.firmware_version +
           "\" gives " + version_text(packed) + ", below the required 1.0.0.6";
}

// The adapter's own reason for refusing the open, as the library printed it
// ("E_RPCENV_IO_ERROR(-6) No connection: <the adapter's text>"); empty when
// the library printed none. A network adapter's texts are precise already
// ("refused the token", "probe in use by ..."), so they make the headline.
std::string adapter_reason(const std::string& library_output) {
    const std::string marker = "No connection: ";
    size_t at = library_output.find(marker);
    if (at == std::string::npos) return std::string();
    size_t start = at + marker.size();
    size_t end = library_output.find('\n', start);
    std::string reason = library_output.substr(start, end == std::string::npos ? std::string::npos
                                                                              : end - start);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

// What a failure of the adapter's load means to someone who only has the
// file: usually a build for another machine.
std::string load_advice(const LibraryApi& api) {
    return "use an adapter library built for the same system and word size as " + api.path;
}

// What the diagnosis looks at, gathered once.
struct Findings {
    std::string service;
    std::string adapter;            // the file the OS loader takes
    bool adapter_there = false;
    bool adapter_good = false;      // it loads
    std::string reason;             // why it does not load
    std::vector<std::string> images;  // the candidates, in the library's order
    std::string image;              // the one the library takes; empty when none
    bool state_known = false;
    int32_t state = 0;
    bool scan_missing = false;
    std::string log;
    std::string reason_of_adapter;  // the adapter's own reason, when it gave one
};

Findings gather(const Session& session, const ConnectFailure& failure) {
    LibraryApi& api = library();
    Findings f;
    f.service = session.service;
    f.adapter_there = adapter_library_found(api, f.service, f.adapter);
    f.adapter_good = f.adapter_there && adapter_loads(f.adapter, f.reason);
    f.images = firmware_image_candidates(api, f.service);
    f.image = firmware_image_path(api, f.service);
    f.state_known = wire_tap().available() && wire_tap().last_state_since(failure.mark, f.state);
    f.scan_missing = failure.library_output.find("Interface kelpo not exported") !=
                     std::string::npos;
    log_file_path(f.service, f.log);
    f.reason_of_adapter = adapter_reason(failure.library_output);
    return f;
}

// The first line: the one cause that explains the failure best.
std::string headline(const Findings& f, const ConnectFailure& failure) {
    std::string head = "error: connect to " + f.service + " failed: ";
    if (failure.code == EMU_ERR_FIRMWARE_VERSION) return gate_line(failure);
    if (!f.adapter_there) return head + "adapter library " + f.adapter + " not found";
    if (!f.adapter_good)
        return head + "adapter library " + f.adapter + " does not load: " + f.reason;
    if (f.image.empty()) {
        std::string tried;
        for (const std::string& candidate : f.images)
            tried += (tried.empty() ? "" : ", ") + candidate;
        return head + "no firmware image (looked for " + tried + ")";
    }
    if (f.state_known && f.state == 2)
        return head + "the probe waits in its loader: the firmware did not start";
    if (f.state_known && f.state != 0)
        return head + "the probe is in state " + std::to_string(f.state) +
               ", which the library does not accept";
    if (f.scan_missing) return head + "the probe does not offer the scan interface \"kelpo\"";
    if (!f.reason_of_adapter.empty()) return head + f.reason_of_adapter;
    return head + "the probe could not be opened or does not offer the scan interface";
}

std::string adapter_line(const Findings& f) {
    if (!f.adapter_there)
        return "  adapter library: " + f.adapter + " not found: the library loads <stem>" +
               qlx_os::adapter_library_suffix() + " by that name, " + qlx_os::adapter_search_text() +
               "; put the probe's adapter library there";
    if (!f.adapter_good)
        return "  adapter library: " + f.adapter + " exists but does not load: " + f.reason +
               "; " + load_advice(library());
    return "  adapter library: " + f.adapter + " exists and loads";
}

// One line per image candidate; false (with the advice) when none exists.
bool add_image_lines(const Findings& f, std::vector<std::string>& lines) {
    for (size_t i = 0; i < f.images.size(); ++i) {
        const std::string& candidate = f.images[i];
        // Only the simulated probe tells that its image was loaded; another
        // adapter may have failed before the library handed it the image.
        std::string note = candidate == f.image ? (f.state_known ? "found, the one loaded"
                                                                 : "found, the one the library takes")
                           : file_exists(candidate) ? "found"
                                                    : "not found";
        lines.push_back("  firmware image " + std::to_string(i + 1) + ": " + candidate + " (" +
                        note + ")");
    }
    if (!f.image.empty()) return true;
    lines.push_back("  put the probe's firmware image beside the library under one of "
                    "these names, tried in this order");
    return false;
}

// The firmware gate, the probe's state and its scan interface.
void add_probe_lines(const Findings& f, const ConnectFailure& failure,
                     std::vector<std::string>& lines) {
    if (failure.code == EMU_ERR_FIRMWARE_VERSION) {
        lines.push_back("  firmware gate: the library needs firmware 1.0.0.6 or later (" +
                        std::string(failure.version_read ? "the probe's version text: \"" +
                                                               failure.firmware_version + "\""
                                                         : "the probe's version was not read") +
                        "); update the probe's firmware or use a newer image than " + f.image);
        return;
    }
    if (!f.state_known) {
        lines.push_back("  probe state: not known (only the simulated probe reports it); see the "
                        "library's lines above and the log " + f.log);
    } else if (f.state == 2) {
        lines.push_back("  probe state: 2, waiting in its loader: the image " + f.image +
                        " did not start the firmware; use an image that runs the firmware, or "
                        "reset the probe");
        return;
    } else if (f.state != 0) {
        lines.push_back("  probe state: " + std::to_string(f.state) +
                        ", unknown (the library accepts 0, running, and 2, in its loader); "
                        "reset the probe or load another image than " + f.image);
        return;
    } else {
        lines.push_back("  probe state: 0, running");
    }
    if (f.scan_missing)
        lines.push_back("  scan interface: the probe does not export \"kelpo\", which every "
                        "connect needs: the image " + f.image +
                        " is not a scan firmware; load one that offers it");
    else if (f.state_known)
        lines.push_back("  see the library's lines above and the log " + f.log);
}

}  // namespace

std::vector<std::string> connect_diagnosis(const Session& session, const ConnectFailure& failure) {
    const Findings f = gather(session, failure);
    std::vector<std::string> lines;
    lines.push_back(headline(f, failure));
    lines.push_back("  connect: EMU_connect_named_ex(\"" + session.emuname + "\", \"" +
                    session.mainname + "\") answered " + std::to_string(failure.code) + " (" +
                    code_name(failure.code) + ")");
    lines.push_back(adapter_line(f));
    if (!f.adapter_good) return lines;
    if (!add_image_lines(f, lines)) return lines;
    add_probe_lines(f, failure, lines);
    return lines;
}

}  // namespace qlx_console
