// Where the network adapter connects and how long it waits: QLXNET_SERVER
// (HOST:PORT) and QLXNET_TOKEN_FILE from the environment, over the settings
// of qlxnet.conf beside the adapter, over the defaults.
#ifndef QLX_NETADAPTER_CONFIG_H
#define QLX_NETADAPTER_CONFIG_H

#include <string>

namespace qlx_netadapter {

struct Config {
    std::string host = "127.0.0.1";
    std::string port = "7700";
    std::string token_file;
    int connect_timeout_ms = 5000;
    int request_timeout_ms = 30000;
    int load_timeout_ms = 120000;
    // With nothing at all from the server for this long (it sends a
    // keep-alive every 2 s), the connection counts as lost.
    int dead_after_ms = 10000;
    // Sends that may await their replies while the host goes on (0: each
    // send waits for its own). A failed one answers the next send or
    // receive on its handle.
    int send_window = 16;

    std::string server() const { return host + ":" + port; }
};

// Splits HOST:PORT ([V6]:PORT); false when it is not of that form or the
// port is not 1-65535.
bool split_server(const std::string& text, std::string& host, std::string& port);
// Reads the settings lines ("key = value", # comments) of a qlxnet.conf.
bool parse_config_text(const std::string& text, Config& config, std::string& why);
// Defaults, then the file at conf_path when it exists, then the environment.
bool load_config(const std::string& conf_path, Config& config, std::string& why);

}  // namespace qlx_netadapter

#endif
