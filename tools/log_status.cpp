/*
 * Turns the two log variables, the log directory and two states of the log file into the sentences
 * a user reads about the diagnostic log. note_log_before_connect stores one state in a
 * function-local static; log_status_lines later reads the state of the same path again and
 * compares the two, which tells a log written by this session from a leftover. The first state
 * must be noted before the library can touch the file, or nothing would seem changed.
 * read_log_settings supplies the verdict on the variables through the two converters, and a
 * refusal there outranks a refused directory, which outranks what the file shows.
 */
#include "log_status.h"

#include <cstdio>
#include <locale>
#include <sstream>
#include <system_error>

#include "log_path.h"
#include "session.h"
#include "time_text.h"

#include "environment.h"

namespace qlx_console {

namespace fs = std::filesystem;

bool log_enable_value(const std::string& text, bool& value, std::string& why) {
    if (text.empty()) {
        why = "unable to convert empty string to boolean";
        return false;
    }
    // Only these three spellings and the three below pass: "1", "yes" or "tRUE" is refused, and
    // value then keeps what the caller put in it.
    if (text == "true" || text == "TRUE" || text == "True") {
        value = true;
        return true;
    }
    if (text == "false" || text == "FALSE" || text == "False") {
        value = false;
        return true;
    }
    why = "unable to convert \"" + text + "\" to boolean";
    return false;
}

bool log_mask_value(const std::string& text, int32_t& value, std::string& why) {
    if (text.empty()) {
        why = "unable to convert empty string to numeric";
        return false;
    }
    value = 0;
    // Zero and a bare prefix hold no further digits to read, so they are answered with 0 before
    // the prefix is cut off.
    if (text == "0" || text == "0x" || text == "0X") return true;
    std::istringstream stream;
    // The classic locale keeps a global locale's digit grouping from changing how the number is
    // read.
    stream.imbue(std::locale::classic());
    // The prefix picks the base as in C: "0x1F" gives 31, "010" gives 8 and "12" gives 12. Reading
    // stops at the first character outside the base, so "3abc" gives 3, while "09" has no octal
    // digit to read and leaves 0.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        stream.str(text.substr(2));
        stream >> std::hex;
    } else if (text[0] == '0') {
        stream.str(text.substr(1));
        stream >> std::oct;
    } else {
        stream.str(text);
    }
    int32_t read = 0;
    // Text that holds no number is not refused by the library either.
    if (stream >> read) value = read;
    return true;
}

LogSettings read_log_settings() {
    LogSettings settings;
    std::string why;
    // A variable that is set but empty still counts as set and is refused by the converter; an
    // unset one keeps the default, enabled.
    if (qlx_os::environment_variable("BRQ_LOG_ENABLE", settings.enable_text) &&
        !log_enable_value(settings.enable_text, settings.enabled, why)) {
        settings.usable = false;
        settings.refusal = "BRQ_LOG_ENABLE=" + settings.enable_text +
                           " is not one of true/TRUE/True/false/FALSE/False (" + why +
                           "): set one of them, or unset it";
        return settings;
    }
    if (qlx_os::environment_variable("BRQ_LOG_MASK", settings.mask_text)) {
        int32_t mask = 1;
        // Empty text is the one thing the converter refuses, which is why the message below can
        // say "set but empty".
        if (!log_mask_value(settings.mask_text, mask, why)) {
            settings.usable = false;
            settings.refusal = "BRQ_LOG_MASK is set but empty (" + why +
                               "): give a number such as 1, 3 or 0x7, or unset it";
            return settings;
        }
        // A negative number keeps its bit pattern: -1 becomes 0xffffffff.
        settings.mask = static_cast<uint32_t>(mask);
    }
    return settings;
}

std::string mask_meaning(uint32_t mask) {
    std::string kinds;
    const char* names[] = {"error", "trace", "debug"};
    for (int bit = 0; bit < 3; ++bit) {
        if (!(mask & (1u << bit))) continue;
        // The bits left above this one choose the joint: with mask 7, trace still has debug above
        // it and gets a comma, debug has nothing above it and gets "and", giving "error, trace and
        // debug".
        kinds += kinds.empty() ? "" : (mask >> (bit + 1)) ? ", " : " and ";
        kinds += names[bit];
    }
    return kinds.empty() ? "no lines" : kinds + " lines";
}

namespace {

FileState& before_state() {
    static FileState state;
    return state;
}
// Set even when no path can be had, so just the first call counts, whatever service later calls
// name.
bool noted = false;

std::string hex_mask(uint32_t mask) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mask));
    return text;
}

const char* MOVE_ADVICE =
    "give the tool --tmpdir DIR, or set TMPDIR (TMP and TEMP on Windows), to a directory of "
    "your own";

}  // namespace

void note_log_before_connect(const std::string& service) {
    if (noted) return;
    noted = true;
    std::string path;
    if (log_file_path(service, path)) before_state() = file_state(path);
}

// Gives a default FileState until a state has been noted.
const FileState& log_before_connect() { return before_state(); }

std::vector<std::string> log_status_lines(const std::string& service, const FileState& before) {
    std::vector<std::string> lines;
    LogDirectory directory;
    std::string path;
    if (!find_log_directory(directory) || !log_file_path(service, path)) {
        lines.push_back("off: the temporary directory cannot be had; " + std::string(MOVE_ADVICE));
        return lines;
    }
    FileState after = file_state(path);
    bool rewritten = written_since(before, after);
    LogSettings settings = read_log_settings();
    if (directory.moved)
        lines.push_back("the .QZ directory in the temporary directory belongs to another user, "
                        "so the library uses " + directory.path);
    if (!settings.usable) {
        lines.push_back("off for this process: " + settings.refusal);
    } else if (directory.refused) {
        lines.push_back("off for this process: the log directory " + directory.refused_path +
                        " is refused: " + directory.why + "; remove or mend it, or " +
                        MOVE_ADVICE);
    } else if (rewritten && !settings.enabled) {
        lines.push_back("written by this session, but records are off: BRQ_LOG_ENABLE=" +
                        settings.enable_text + " (the file holds only its two opening lines)");
    } else if (rewritten) {
        std::string source;
        std::string ignored;
        // Asked again only to learn whether the variable is set, since mask 1 may be the default
        // or the user's own choice.
        source = qlx_os::environment_variable("BRQ_LOG_MASK", ignored)
                     ? " (BRQ_LOG_MASK=" + settings.mask_text + ")"
                     : " (BRQ_LOG_MASK unset; BRQ_LOG_MASK=3 adds trace lines)";
        lines.push_back("written by this session (" + std::to_string(after.size) + " bytes): " +
                        mask_meaning(settings.mask) + ", mask " + hex_mask(settings.mask) + source);
    } else {
        lines.push_back("not written by this session: the library could not set up its log at " +
                        path + "; check that the file and its directory are yours and writable, "
                        "or " + MOVE_ADVICE);
    }
    // Added after an "off" line too, so that an old file at that path isn't taken for this
    // session's log.
    if (!rewritten && after.exists) {
        const std::string& start = after.session_start;
        lines.push_back("the file there is an earlier session's" +
                        (start.empty() ? std::string() : " (started " + iso_time_from_log_stamp(start) + ")") +
                        ", not this one's");
    }
    return lines;
}

}  // namespace qlx_console
