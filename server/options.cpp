/*
 * Turns the command line into an Options value and supplies the usage and version texts. Arguments
 * are read from left to right, each one checked for form as it is met, and the first problem ends
 * the parse with a message that main prints together with the usage text. Whether the listening
 * address and the token settings fit together is decided later, in main.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qlx_server {

namespace {

// HOST:PORT, [IPV6]:PORT, or :PORT for the default host.
bool split_listen(const std::string& text, std::string& host, std::string& port) {
    // The last colon separates the port, so the colons inside an IPv6 address stay with the host:
    // [::1]:7700 gives ::1 and 7700.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // The port is stored before it is checked, so after a false return the caller must not use it.
    port = text.substr(colon + 1);
    // The length test comes before atoi and keeps the number small enough for an int. 99999 passes
    // it and is then refused as over 65535; 0 is accepted.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::atoi(port.c_str()) > 65535)
        return false;
    // An empty host, as in :7700, leaves the value the caller already had.
    if (!h.empty()) host = h;
    return true;
}

}  // namespace

// Returns an empty string on success and otherwise the message to show. After a failure out may be
// partly filled and should be dropped. An option given twice keeps its last value.
std::string parse_options(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. It is taken whatever it looks like: --adapter --listen makes --listen the
        // adapter. At the end of the line it returns false and leaves the target unchanged.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so a bad argument further along is still reported
            // instead of the help.
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--allow-remote") {
            out.allow_remote = true;
        } else if (a == "--adapter") {
            if (!value(out.adapter) || out.adapter.empty()) return "--adapter needs a path or stem";
        } else if (a == "--listen") {
            std::string text;
            if (!value(text) || !split_listen(text, out.host, out.port))
                return "--listen needs ADDR:PORT (for example 127.0.0.1:7700)";
        } else if (a == "--token-file") {
            if (!value(out.token_file) || out.token_file.empty())
                return "--token-file needs a file name";
        } else if (a == "--make-token") {
            if (!value(out.make_token) || out.make_token.empty())
                return "--make-token needs a file name";
        } else if (a == "--max-idle") {
            std::string text;
            // At most 7 digits are allowed, so the largest value, 9999999, fits in a 32-bit
            // unsigned and strtoul cannot overflow.
            if (!value(text) || text.empty() ||
                text.find_first_not_of("0123456789") != std::string::npos || text.size() > 7)
                return "--max-idle needs a number of seconds";
            out.max_idle_seconds = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
        } else {
            return "unknown argument " + a;
        }
    }
    // Checked after the loop because the options may come in any order, and help, version and
    // token making work without an adapter.
    if (!out.help && !out.version && out.make_token.empty() && out.adapter.empty())
        return "--adapter is required (the adapter library to serve)";
    return "";
}

// Printed to stdout for --help and to stderr after a problem. The defaults named here are plain
// text, so they have to be changed along with the real ones.
const char* usage_text() {
    return "usage: qlx_probe_server --adapter PATH_OR_STEM [--listen ADDR:PORT] [--allow-remote]\n"
           "                        [--token-file F] [--max-idle S]\n"
           "       qlx_probe_server --make-token F\n"
           "Serves the probe reached through one adapter library to one network client\n"
           "at a time (the network adapter qlxnet_io).\n"
           "  --adapter PATH_OR_STEM  the adapter library: a path, or a stem such as qlx770\n"
           "                          for qlx770_io beside the server\n"
           "  --listen ADDR:PORT      where to listen (default 127.0.0.1:7700; port 0 picks a\n"
           "                          free one, reported on standard error)\n"
           "  --allow-remote          allow an address other than loopback (needs a token)\n"
           "  --token-file F          clients must prove they hold the token in F (first line,\n"
           "                          at least 16 characters, not all the same one; the\n"
           "                          file must be mode 600)\n"
           "  --max-idle S            drop a client that sends nothing for S seconds\n"
           "  --make-token F          write a new token file F (32 random bytes in hex,\n"
           "                          mode 600) for the server and its clients, and stop\n"
           "  --version, --help\n"
           "Examples:\n"
           "  qlx_probe_server --adapter qlx770\n"
           "  qlx_probe_server --make-token ~/.qlxnet/token\n"
           "  qlx_probe_server --adapter /opt/probe/qlx770_io.so --listen 0.0.0.0:7700 \\\n"
           "                   --allow-remote --token-file ~/.qlxnet/token\n";
}

// The protocol number is written by hand and has to follow PROTOCOL_VERSION.
const char* version_text() { return "qlx_probe_server 1.0 (protocol version 1)"; }

}  // namespace qlx_server
