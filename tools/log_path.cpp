/*
 * Works out which log file belongs to a service name, and whether its directory can be used. The
 * service is split into stem and number, the stem is made fit for a file name, and the result is
 * joined to the directory that find_log_directory picks under the temporary one.
 */
#include "log_path.h"

#include <cctype>
#include <climits>

#include "dynamic_library.h"
#include "environment.h"
#include "file_system.h"

namespace qlx_console {

// "probe:7" gives "probe" and 7, "probe" alone gives 0, and "probe: -3x" gives -3, since blanks
// and a sign are accepted and reading stops at the first non-digit.
void split_service_name(const std::string& service, std::string& stem, int32_t& number) {
    size_t colon = service.find(':');
    number = 0;
    if (colon == std::string::npos) {
        stem = service;
        return;
    }
    stem = service.substr(0, colon);
    size_t i = colon + 1;
    while (i < service.size() && (service[i] == ' ' || (service[i] >= '\t' && service[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < service.size() && (service[i] == '+' || service[i] == '-')) {
        negative = service[i] == '-';
        ++i;
    }
    // Saturating where atoi is undefined; names that long do not occur.
    int64_t value = 0;
    while (i < service.size() && isdigit(static_cast<unsigned char>(service[i]))) {
        value = value * 10 + (service[i] - '0');
        // Clamping at each digit keeps the next multiplication by ten well inside 64 bits, however
        // many digits follow.
        if (value > INT32_MAX) value = INT32_MAX;
        ++i;
    }
    number = static_cast<int32_t>(negative ? -value : value);
}

// False means there is no temporary directory at all. A refused directory still gives true, with
// refused, refused_path and why filled in for the caller to check.
bool find_log_directory(LogDirectory& directory) {
    std::string temp;
    if (!qlx_os::temp_directory(temp)) return false;
    std::string qz = temp + ".QZ";
    std::string why;
    bool other_owner = false;
    bool refused = qlx_os::directory_refused(qz, why, other_owner);
    // The per-user name is tried just when the shared directory belongs to someone else; another
    // kind of refusal stands.
    if (refused && other_owner && !qlx_os::user_suffix().empty()) {
        directory.moved = true;
        qz += qlx_os::user_suffix();
        refused = qlx_os::directory_refused(qz, why, other_owner);
    }
    std::string emulation = qz + qlx_os::path_separator() + "emulation";
    if (!refused) {
        refused = qlx_os::directory_refused(emulation, why, other_owner);
        // From here qz names the level that was refused, for refused_path below.
        if (refused) qz = emulation;
    }
    directory.path = emulation;
    directory.refused = refused;
    if (refused) {
        directory.refused_path = qz;
        directory.why = why;
    }
    return true;
}

bool log_directory(std::string& directory) {
    LogDirectory found;
    if (!find_log_directory(found)) return false;
    directory = found.path;
    return true;
}

// The library keeps a caller's stem from naming a path out of the log
// directory: separators and runs of dots become '_' in the file name. The
// tool must name the same file.
std::string file_name_safe(const std::string& stem) {
    std::string safe = stem;
    for (size_t i = 0; i < safe.size(); ++i) {
        char c = stem[i];
        // The neighbours are read from stem, not from safe, so a dot already replaced still
        // counts: "a..b" becomes "a__b", while the single dot in "a.b" stays.
        bool dot_run = c == '.' && ((i + 1 < stem.size() && stem[i + 1] == '.') ||
                                    (i > 0 && stem[i - 1] == '.'));
        if (c == '/' || c == '\\' || dot_run) safe[i] = '_';
    }
    return safe;
}

// "probe/1:7" gives "qlx770_varp.io.probe_1.7.log"; a service without a number gets 0 in that
// place.
std::string log_file_name(const std::string& service) {
    std::string stem;
    int32_t number = 0;
    split_service_name(service, stem, number);
    return "qlx770_varp.io." + file_name_safe(stem) + "." + std::to_string(number) + ".log";
}

bool log_file_path(const std::string& service, std::string& path) {
    std::string directory;
    if (!log_directory(directory)) return false;
    path = directory + qlx_os::path_separator() + log_file_name(service);
    return true;
}

}  // namespace qlx_console
