// The listening side: one client at a time; a second one is told who holds
// the probe and since when, and is closed.
#ifndef QLX_SERVER_SERVER_H
#define QLX_SERVER_SERVER_H

#include <asio.hpp>

#include <ctime>
#include <memory>
#include <string>

#include "real_adapter.h"
#include "session.h"

namespace qlx_server {

class Server {
public:
    Server(asio::io_context& io, asio::ip::tcp::acceptor& acceptor, RealAdapter& adapter,
           const SessionSettings& settings);
    void start();
    void stop();

private:
    void accept();
    void refuse_busy(asio::ip::tcp::socket& socket, const std::string& peer);
    // Accepts again after a pause, logging the failure once.
    void retry_accept(const asio::error_code& ec);

    asio::io_context& io_;
    asio::ip::tcp::acceptor& acceptor_;
    RealAdapter& adapter_;
    SessionSettings settings_;
    std::shared_ptr<Session> active_;
    std::time_t active_since_ = 0;
    asio::steady_timer retry_timer_;
    bool accept_failing_ = false;
};

std::string endpoint_text(const asio::ip::tcp::endpoint& e);

}  // namespace qlx_server

#endif
