// The server's command line.
#ifndef QLX_SERVER_OPTIONS_H
#define QLX_SERVER_OPTIONS_H

#include <string>

namespace qlx_server {

struct Options {
    std::string adapter;
    std::string host = "127.0.0.1";
    std::string port = "7700";
    bool allow_remote = false;
    std::string token_file;
    unsigned max_idle_seconds = 0;  // 0: no limit
    std::string make_token;         // write a new token file there and stop
    bool help = false;
    bool version = false;
};

// Null on success, otherwise what is wrong with the command line.
std::string parse_options(int argc, char** argv, Options& out);
const char* usage_text();
const char* version_text();

}  // namespace qlx_server

#endif
