/*
 * Opens and closes a session with a probe and works out why an attempt failed. A target becomes an
 * emulator name and a main name, and these give the service name whose stem selects the adapter
 * library and the firmware image files. connect_session loads the library, prepares the wire tap
 * and the log note, and only then connects. On failure it gathers the code, the library's output
 * and, for a refused version, the firmware text, and passes them to the diagnosis. The Session
 * carries names and connection record between the steps.
 */
#include "console_output.h"
#include "session.h"

#include <cstdio>
#include <cstdlib>

#include "connect_diagnosis.h"
#include "exit_codes.h"
#include "json_report.h"
#include "log_status.h"
#include "wire_tap.h"

#include "dynamic_library.h"
#include "library_search.h"
#include "standard_streams.h"

namespace qlx_console {

std::string lower_ascii(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Only A to Z change, whatever the locale; other bytes pass through as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool file_exists(const std::string& path) {
    // Existing here means that the file can be opened for reading.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    fclose(file);
    return true;
}

std::string device_emulator_name(int32_t device) {
    return "\\\\.\\QLX770" + std::to_string(device);
}

bool compose_service_name(const std::string& emuname, const std::string& mainname,
                          std::string& service) {
    std::string stem = lower_ascii(mainname);
    size_t out = stem.find(".out");
    if (out != std::string::npos) stem.erase(out);
    std::string name = lower_ascii(emuname);
    // Whatever precedes the stem is dropped. For device 0 the main name qlx770.out gives the stem
    // qlx770, the emulator name ends in QLX7700, and the service becomes qlx770:0.
    size_t at = name.find(stem);
    if (at == std::string::npos) return false;
    service = stem + ":" + name.substr(at + stem.size());
    return true;
}

void target_names(const ConnectTarget& target, std::string& emuname, std::string& mainname) {
    if (target.by_device) {
        emuname = device_emulator_name(target.device);
        mainname = "qlx770.out";
    } else {
        emuname = target.emuname;
        mainname = target.mainname;
    }
}

namespace {

std::string service_stem(const std::string& service) {
    size_t colon = service.find(':');
    // The part before the colon, so qlx770:0 gives qlx770; a service without a colon is its own
    // stem.
    return colon == std::string::npos ? service : service.substr(0, colon);
}

}  // namespace

bool adapter_library_found(const LibraryApi& api, const std::string& service, std::string& where) {
    return qlx_os::adapter_library_location(service_stem(service) + qlx_os::adapter_library_suffix(),
                                        api.directory, where);
}

std::string adapter_library_path(const LibraryApi& api, const std::string& service) {
    std::string where;
    adapter_library_found(api, service, where);
    return where;
}

std::vector<std::string> firmware_image_candidates(const LibraryApi& api,
                                                   const std::string& service) {
    std::string stem = service_stem(service);
    std::string cut = stem;
    size_t at = cut.find("4xx");
    // A stem without "4xx" is not cut: qlx770 gives qlx770.bin, qlx7704xx.bin and qlx4xx.bin, in
    // that order.
    if (at != std::string::npos) cut.erase(at);
    std::string prefix = api.directory + qlx_os::path_separator();
    return {prefix + stem + ".bin", prefix + cut + "4xx.bin", prefix + "qlx4xx.bin"};
}

std::string firmware_image_path(const LibraryApi& api, const std::string& service) {
    for (const std::string& candidate : firmware_image_candidates(api, service)) {
        if (file_exists(candidate)) return candidate;
    }
    return std::string();
}

bool packed_firmware_version(const std::string& text, uint32_t& packed) {
    size_t space = text.rfind(' ');
    if (space == std::string::npos) return false;
    std::string version = text.substr(space + 1);
    uint32_t pieces[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4 && start <= version.size(); ++i) {
        size_t dot = i < 3 ? version.find('.', start) : std::string::npos;
        std::string piece = version.substr(start, dot == std::string::npos ? std::string::npos
                                                                          : dot - start);
        // Base 0 lets strtol take 0x as hexadecimal and a leading 0 as octal, so "010" counts as
        // 8. The mask keeps the low byte, so 257 becomes 1. Text after the digits is ignored.
        pieces[i] = static_cast<uint32_t>(strtol(piece.c_str(), nullptr, 0)) & 0xFF;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    packed = (pieces[0] << 24) | (pieces[1] << 16) | (pieces[2] << 8) | pieces[3];
    return true;
}

bool firmware_version(Session& session, std::string& text) {
    // The library writes at most 128 bytes: 127 characters and the end.
    char buffer[128];
    buffer[0] = '\0';
    int32_t result = library().EMU_get_property("firmware_version", buffer, &session.connection);
    // Ends the text inside the buffer whatever the call wrote, so that the copy into the string
    // cannot run past it.
    buffer[sizeof buffer - 1] = '\0';
    text = buffer;
    return result == 0;
}

namespace {

// The gate ran at this process's first connect and fails no later one: a
// quiet connect now reads the version the gate refused. It prints nothing
// when it succeeds; anything it prints repeats the first connect's lines
// and is dropped.
void read_refused_version(const Session& session, ConnectFailure& failure) {
    LibraryApi& api = library();
    // A record of its own keeps this extra connection out of the caller's session, which stays
    // marked as not connected.
    EmuConnection record{0xFFFF, 0, 0, nullptr};
    qlx_os::StdoutCapture capture;
    bool caught = qlx_os::begin_stdout_capture(capture);
    int32_t code = api.EMU_connect_named_ex(session.emuname.c_str(), session.mainname.c_str(),
                                            &record);
    // Capture ends before the result is looked at, so standard output is restored on the failing
    // path too.
    if (caught) qlx_os::end_stdout_capture(capture);
    if (code != 0) return;
    // firmware_version takes a Session, so a copy carries the temporary record to it. The
    // disconnect below closes that record after the read, whether or not the read worked.
    Session probe = session;
    probe.connection = record;
    failure.version_read = firmware_version(probe, failure.firmware_version);
    api.EMU_disconnect(&record);
}

}  // namespace

int connect_session(const ConnectTarget& target, Session& session) {
    int loaded = ensure_library();
    if (loaded != EXIT_OK) return loaded;
    LibraryApi& api = library();
    // Target and names are stored before anything can fail, because the diagnosis reads them from
    // the session.
    session.target = target;
    target_names(target, session.emuname, session.mainname);
    if (!compose_service_name(session.emuname, session.mainname, session.service)) {
        print_error("main name '" + session.mainname + "' does not fit emulator name '" +
                    session.emuname + "': the main name's stem must occur in the emulator name");
        return EXIT_USAGE;
    }
    std::string adapter = adapter_library_path(api, session.service);
    // The tool looks where a host's loader looks, so that what it inspects
    // is what the library will load.
    print_detail("adapter library: " + adapter + " (the one the library's load takes: " +
                 std::string(qlx_os::adapter_search_text()).substr(4) + ")");
    // The tap is attached and its mark taken before the connect, so that the mark separates
    // earlier traffic from that of this attempt.
    wire_tap().attach(adapter);
    // EMU_connect and EMU_connect_named are this call with a record of
    // their own, and drop its answer; the answer tells the gate's failure
    // from every other.
    note_log_before_connect(session.service);
    ConnectFailure failure;
    failure.mark = wire_tap().mark();
    failure.code = library_prints_lines(failure.library_output, [&] {
        return api.EMU_connect_named_ex(session.emuname.c_str(), session.mainname.c_str(),
                                        &session.connection);
    });
    // Code 0 alone is not enough: without a handle the attempt is treated as a failure and
    // diagnosed as well.
    if (failure.code == 0 && session.connection.handle != nullptr) {
        session.connected = true;
        return EXIT_OK;
    }
    // Drops whatever the failed attempt left in the record, putting back the same values a new
    // Session starts with.
    session.connection = EmuConnection{0xFFFF, 0, 0, nullptr};
    if (failure.code == EMU_ERR_FIRMWARE_VERSION) read_refused_version(session, failure);
    std::vector<std::string> lines = connect_diagnosis(session, failure);
    for (const std::string& line : lines) print_message(line);
    if (json_requested()) {
        nlohmann::json& connect = json_report()["connect"];
        connect["service"] = session.service;
        connect["code"] = failure.code;
        connect["library_output"] = json_lines(failure.library_output);
        connect["diagnosis"] = lines;
        if (failure.version_read) connect["firmware_version"] = failure.firmware_version;
    }
    return failure.code == EMU_ERR_FIRMWARE_VERSION ? EXIT_FIRMWARE_GATE : EXIT_CONNECT;
}

void disconnect_session(Session& session) {
    // The flag makes a second call, or one after a failed connect, do nothing, so a connection is
    // not closed twice.
    if (!session.connected) return;
    library().EMU_disconnect(&session.connection);
    session.connected = false;
}

}  // namespace qlx_console
