// qlx_probe_server: serves the probe behind one adapter library to the
// network adapter qlxnet_io on another machine.
#include <asio.hpp>

#include <cstdio>
#include <string>

#include "auth.h"
#include "private_file.h"
#include "options.h"
#include "real_adapter.h"
#include "server.h"
#include "server_log.h"

using namespace qlx_server;

namespace {

enum Exit { EXIT_OK = 0, EXIT_USAGE = 1, EXIT_ADAPTER = 2, EXIT_TOKEN = 3, EXIT_LISTEN = 4 };

// POSIX: SO_REUSEADDR lets a restarted server bind while old connections
// linger in TIME_WAIT, and never lets two listeners share the port. On
// Windows it would let a second server take the port over, so the port is
// claimed exclusively instead.
void claim_port_alone(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec) {
#if defined(_WIN32)
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true),
                        ec);
#else
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
}

// A server killed during an upload leaves its private directory behind.
void remove_stale_uploads() {
    std::string why;
    const size_t removed = qlx_os::remove_stale_private_directories(why);
    if (removed)
        log_line("removed " + std::to_string(removed) +
                 " upload director" + (removed == 1 ? "y" : "ies") + " left by servers that ended");
    if (!why.empty()) log_line("stale uploads not removed: " + why);
}

int fail(int code, const std::string& text) {
    log_line(text);
    return code;
}

// --help, --version and --make-token answer without serving: true with
// the exit code for them.
bool answered_at_once(const Options& options, int& code) {
    code = EXIT_OK;
    if (options.help) {
        std::fputs(usage_text(), stdout);
        return true;
    }
    if (options.version) {
        std::printf("%s\n", version_text());
        return true;
    }
    if (options.make_token.empty()) return false;
    std::string why;
    if (!qlx_remote::make_token_file(options.make_token, why)) {
        code = fail(EXIT_TOKEN, "no token written: " + why);
        return true;
    }
    std::printf("wrote a new token to %s: give it to the server with --token-file and to "
                "each client as token_file\n",
                options.make_token.c_str());
    return true;
}

// The address to listen on, and whether the options allow it and its
// token: EXIT_OK, or the exit code of the refusal (logged).
int listening_settings(asio::io_context& io, const Options& options,
                       asio::ip::tcp::endpoint& where, SessionSettings& settings) {
    asio::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    const auto found = resolver.resolve(options.host, options.port,
                                        asio::ip::resolver_base::passive, ec);
    if (ec || found.empty())
        return fail(EXIT_LISTEN, "cannot resolve " + options.host + ": " + ec.message());
    where = found.begin()->endpoint();
    if (!where.address().is_loopback() && !options.allow_remote)
        return fail(EXIT_USAGE, "listening on " + options.host +
                                    " reaches beyond this machine: add --allow-remote and "
                                    "--token-file, or listen on 127.0.0.1");
    if (options.allow_remote && options.token_file.empty())
        return fail(EXIT_TOKEN, "--allow-remote needs --token-file: without a token anyone who "
                                "reaches the port could drive the probe");
    settings.max_idle_seconds = options.max_idle_seconds;
    if (!options.token_file.empty()) {
        std::string why;
        if (!qlx_remote::load_token(options.token_file, settings.token, why))
            return fail(EXIT_TOKEN, "token refused: " + why);
    }
    return EXIT_OK;
}

// Binds and listens; false with ec set.
bool start_listening(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& where,
                     asio::error_code& ec) {
    acceptor.open(where.protocol(), ec);
    if (!ec) claim_port_alone(acceptor, ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
}

// Serves clients until SIGINT or SIGTERM.
void serve_until_stopped(asio::io_context& io, asio::ip::tcp::acceptor& acceptor,
                         RealAdapter& adapter, const SessionSettings& settings) {
    Server server(io, acceptor, adapter, settings);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& e, int) {
        if (e) return;
        log_line("stopping");
        server.stop();
        io.stop();
    });
    server.start();
    io.run();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const std::string problem = parse_options(argc, argv, options);
    if (!problem.empty()) {
        std::fprintf(stderr, "qlx_probe_server: %s\n%s", problem.c_str(), usage_text());
        return EXIT_USAGE;
    }
    int code = EXIT_OK;
    if (answered_at_once(options, code)) return code;

    asio::io_context io;
    asio::ip::tcp::endpoint where;
    SessionSettings settings;
    code = listening_settings(io, options, where, settings);
    if (code != EXIT_OK) return code;

    RealAdapter adapter;
    std::string why;
    if (!adapter.load(options.adapter, why))
        return fail(EXIT_ADAPTER, "cannot load the adapter " + adapter.path + ": " + why);
    log_line("serving the adapter " + adapter.path);
    remove_stale_uploads();

    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code ec;
    if (!start_listening(acceptor, where, ec)) {
        adapter.unload();
        return fail(EXIT_LISTEN, "cannot listen on " + endpoint_text(where) + ": " + ec.message());
    }
    log_line("listening on " + endpoint_text(acceptor.local_endpoint(ec)) +
             (settings.token.empty() ? "" : " (token required)"));
    serve_until_stopped(io, acceptor, adapter, settings);
    adapter.unload();
    return EXIT_OK;
}
