#include "connect_diagnosis.h"

#include <cstdio>

#include "log_path.h"
#include "platform/console_os.h"

namespace qlx_console {

bool adapter_loads(const std::string& path, std::string& reason) {
    void* module = os::load_library(path, reason);
    if (module == nullptr) return false;
    os::free_library(module);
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

}  // namespace

std::vector<std::string> connect_diagnosis(const Session& session, const ConnectFailure& failure) {
    LibraryApi& api = library();
    std::vector<std::string> lines;
    std::string service = session.service;
    std::string adapter;
    bool adapter_there = adapter_library_found(api, service, adapter);
    std::string reason;
    bool adapter_good = adapter_there && adapter_loads(adapter, reason);
    std::vector<std::string> images = firmware_image_candidates(api, service);
    std::string image = firmware_image_path(api, service);
    int32_t state = 0;
    bool state_known = wire_tap().available() && wire_tap().last_state_since(failure.mark, state);
    bool scan_missing = failure.library_output.find("Interface kelpo not exported") !=
                        std::string::npos;
    std::string log;
    log_file_path(service, log);
    std::string reason_of_adapter = adapter_reason(failure.library_output);

    std::string head = "error: connect to " + service + " failed: ";
    if (failure.code == EMU_ERR_FIRMWARE_VERSION) {
        lines.push_back(gate_line(failure));
    } else if (!adapter_there) {
        lines.push_back(head + "adapter library " + adapter + " not found");
    } else if (!adapter_good) {
        lines.push_back(head + "adapter library " + adapter + " does not load: " + reason);
    } else if (image.empty()) {
        std::string tried;
        for (const std::string& candidate : images) tried += (tried.empty() ? "" : ", ") + candidate;
        lines.push_back(head + "no firmware image (looked for " + tried + ")");
    } else if (state_known && state == 2) {
        lines.push_back(head + "the probe waits in its loader: the firmware did not start");
    } else if (state_known && state != 0) {
        lines.push_back(head + "the probe is in state " + std::to_string(state) +
                        ", which the library does not accept");
    } else if (scan_missing) {
        lines.push_back(head + "the probe does not offer the scan interface \"kelpo\"");
    } else if (!reason_of_adapter.empty()) {
        lines.push_back(head + reason_of_adapter);
    } else {
        lines.push_back(head +
                        "the probe could not be opened or does not offer the scan interface");
    }
    lines.push_back("  connect: EMU_connect_named_ex(\"" + session.emuname + "\", \"" +
                    session.mainname + "\") answered " + std::to_string(failure.code) + " (" +
                    code_name(failure.code) + ")");

    if (!adapter_there)
        lines.push_back("  adapter library: " + adapter + " not found: the library loads <stem>" +
                        os::adapter_library_suffix() + " by that name, " +
                        os::adapter_search_text() + "; put the probe's adapter library there");
    else if (!adapter_good)
        lines.push_back("  adapter library: " + adapter + " exists but does not load: " + reason +
                        "; " + load_advice(api));
    else
        lines.push_back("  adapter library: " + adapter + " exists and loads");
    if (!adapter_good) return lines;

    for (size_t i = 0; i < images.size(); ++i) {
        const std::string& candidate = images[i];
        // Only the simulated probe tells that its image was loaded; another
        // adapter may have failed before the library handed it the image.
        std::string note = candidate == image ? (state_known ? "found, the one loaded"
                                                             : "found, the one the library takes")
                           : file_exists(candidate) ? "found"
                                                    : "not found";
        lines.push_back("  firmware image " + std::to_string(i + 1) + ": " + candidate + " (" +
                        note + ")");
    }
    if (image.empty()) {
        lines.push_back("  put the probe's firmware image beside the library under one of "
                        "these names, tried in this order");
        return lines;
    }

    if (failure.code == EMU_ERR_FIRMWARE_VERSION) {
        lines.push_back("  firmware gate: the library needs firmware 1.0.0.6 or later (" +
                        std::string(failure.version_read ? "the probe's version text: \"" +
                                                               failure.firmware_version + "\""
                                                         : "the probe's version was not read") +
                        "); update the probe's firmware or use a newer image than " + image);
        return lines;
    }
    if (!state_known) {
        lines.push_back("  probe state: not known (only the simulated probe reports it); see the "
                        "library's lines above and the log " + log);
    } else if (state == 2) {
        lines.push_back("  probe state: 2, waiting in its loader: the image " + image +
                        " did not start the firmware; use an image that runs the firmware, or "
                        "reset the probe");
        return lines;
    } else if (state != 0) {
        lines.push_back("  probe state: " + std::to_string(state) +
                        ", unknown (the library accepts 0, running, and 2, in its loader); "
                        "reset the probe or load another image than " + image);
        return lines;
    } else {
        lines.push_back("  probe state: 0, running");
    }
    if (scan_missing)
        lines.push_back("  scan interface: the probe does not export \"kelpo\", which every "
                        "connect needs: the image " + image +
                        " is not a scan firmware; load one that offers it");
    else if (state_known)
        lines.push_back("  see the library's lines above and the log " + log);
    return lines;
}

}  // namespace qlx_console
