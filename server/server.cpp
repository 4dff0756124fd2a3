#include "server.h"

#include "server_log.h"
#include "wire.h"

namespace qlx_server {

using namespace qlx_remote;

namespace {

const int ACCEPT_RETRY_MS = 100;

}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& e) {
    const std::string address = e.address().to_string();
    return (e.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(e.port());
}

Server::Server(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, RealAdapter& adapter,
               const SessionSettings& settings)
    : io_(io), acceptor_(acceptor), adapter_(adapter), settings_(settings), retry_timer_(io) {}

void Server::start() { accept(); }

void Server::stop() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    if (active_) active_->stop("the server is stopping");
}

void Server::accept() {
    acceptor_.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) return retry_accept(ec);
        if (accept_failing_) {
            accept_failing_ = false;
            log_line("accepting clients again");
        }
        asio::error_code peer_ec;
        const auto remote = socket.remote_endpoint(peer_ec);
        const std::string peer = peer_ec ? "an unknown peer" : endpoint_text(remote);
        if (active_) {
            refuse_busy(socket, peer);
        } else {
            active_since_ = std::time(nullptr);
            active_ = std::make_shared<Session>(std::move(socket), peer, adapter_, settings_,
                                                [this] {
                                                    // Freed after the current handler,
                                                    // which still runs inside the session.
                                                    auto ended = std::move(active_);
                                                    asio::post(io_, [ended] {});
                                                    log_line("probe free, waiting for a client");
                                                });
            active_->start();
        }
        accept();
    });
}

void Server::retry_accept(const asio::error_code& ec) {
    // Out of descriptors or memory, the next accept fails at once as well:
    // waiting a little keeps the server from spinning, and one log line
    // says so instead of thousands.
    if (!accept_failing_)
        log_line("accept failed: " + ec.message() + "; trying again every " +
                 std::to_string(ACCEPT_RETRY_MS) + " ms");
    accept_failing_ = true;
    retry_timer_.expires_after(std::chrono::milliseconds(ACCEPT_RETRY_MS));
    retry_timer_.async_wait([this](const asio::error_code& e) {
        if (!e && acceptor_.is_open()) accept();
    });
}

void Server::refuse_busy(asio::ip::tcp::socket& socket, const std::string& peer) {
    const std::string holder =
        "probe in use by " + active_->peer() + " since " + clock_text(active_since_);
    // Where a token is required, a peer that has proven nothing learns
    // nothing about who holds the probe.
    const std::string text = settings_.token.empty() ? holder : "busy";
    uint8_t frame[HEADER_SIZE + 4 + 2 + MAX_TEXT];
    FrameWriter w(frame, sizeof frame, KIND_REFUSED);
    w.u32(REFUSED_BUSY);
    w.text(text.c_str());
    const size_t size = w.finish();
    // A refusal is a few bytes into a fresh socket's empty send buffer: it
    // does not block.
    asio::error_code ignored;
    asio::write(socket, asio::buffer(frame, size), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    log_line("client " + peer + " refused: " + holder);
}

}  // namespace qlx_server
