/*
 * Turns the text of qlxnet.conf and two environment variables into a Config. load_config resets
 * the struct, passes the file's whole text to parse_config_text, then lets the environment
 * overwrite the result; both check server addresses with split_server. Settings are stored as each
 * line is read, so a repeated key takes its last value, and after a false return the Config may be
 * partly filled. A file that cannot be opened counts as absent, not as an error.
 */
#include "config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "environment.h"

namespace qlx_netadapter {

namespace {

// Stripping the carriage return lets files with CRLF line ends parse like others, since
// load_config reads in binary mode.
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool milliseconds(const std::string& text, int& out) {
    // Nine digits at most (999999999) keep atoi within a 32-bit int; signs, inner spaces and units
    // are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atoi(text.c_str());
    return out > 0;
}

}  // namespace

bool split_server(const std::string& text, std::string& host, std::string& port) {
    // The last colon separates the port, so "[::1]:7700" gives "[::1]" and "7700"; the brackets
    // are then removed.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    const std::string p = text.substr(colon + 1);
    // Port 0 names no server: connecting to it reaches nothing, or on some
    // systems whatever a local program happens to have there.
    if (h.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(p.c_str()) > 65535 || std::atoi(p.c_str()) == 0)
        return false;
    // Stored only after every check, so refused text leaves the caller's host and port as they
    // were.
    host = h;
    port = p;
    return true;
}

bool parse_config_text(const std::string& text, Config& config, std::string& why) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // A # starts a comment anywhere in the line, so no value can contain one, not even a path.
        const std::string content = trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        // The first = splits the line; later ones belong to the value.
        const size_t equals = content.find('=');
        const std::string where = "qlxnet.conf line " + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            why = where + "expected key = value";
            return false;
        }
        const std::string key = trimmed(content.substr(0, equals));
        const std::string value = trimmed(content.substr(equals + 1));
        bool ok = true;
        if (key == "server") {
            ok = split_server(value, config.host, config.port);
        } else if (key == "token_file") {
            config.token_file = value;
            ok = !value.empty();
        } else if (key == "connect_timeout_ms") {
            ok = milliseconds(value, config.connect_timeout_ms);
        } else if (key == "request_timeout_ms") {
            ok = milliseconds(value, config.request_timeout_ms);
        } else if (key == "load_timeout_ms") {
            ok = milliseconds(value, config.load_timeout_ms);
        } else if (key == "dead_after_ms") {
            ok = milliseconds(value, config.dead_after_ms);
        } else if (key == "send_window") {
            // milliseconds() refuses zero, which is valid here, so "0" is handled apart; the
            // accepted range is 0 to 1024.
            ok = value == "0" || (milliseconds(value, config.send_window) && config.send_window <= 1024);
            if (value == "0") config.send_window = 0;
        } else {
            why = where + "unknown key " + key;
            return false;
        }
        if (!ok) {
            why = where + "bad value for " + key + ": " + value;
            return false;
        }
    }
    return true;
}

bool load_config(const std::string& conf_path, Config& config, std::string& why) {
    config = Config();
    std::ifstream file(conf_path, std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (!parse_config_text(text.str(), config, why)) {
            // The file's own path in place of its bare name: named once.
            const std::string bare = "qlxnet.conf ";
            why = why.compare(0, bare.size(), bare) == 0 ? conf_path + " " + why.substr(bare.size())
                                                         : conf_path + ": " + why;
            return false;
        }
    }
    std::string server;
    // An unset or empty variable keeps the earlier address, but a malformed one fails the load
    // instead of falling back to it.
    if (qlx_os::environment_variable("QLXNET_SERVER", server) && !server.empty() && !split_server(server, config.host, config.port)) {
        why = "QLXNET_SERVER=" + server + " is not HOST:PORT with a port from 1 to 65535";
        return false;
    }
    std::string token;
    if (qlx_os::environment_variable("QLXNET_TOKEN_FILE", token) && !token.empty())
        config.token_file = token;
    return true;
}

}  // namespace qlx_netadapter
