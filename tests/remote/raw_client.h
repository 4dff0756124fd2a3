// A client that speaks the protocol frame by frame, for tests that send what
// the network adapter never would: cut, oversized, unknown or misplaced
// frames, or a connection dropped at a chosen moment.
#ifndef QLX_TESTS_REMOTE_RAW_CLIENT_H
#define QLX_TESTS_REMOTE_RAW_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

#include "link.h"
#include "protocol.h"

namespace remote_test {

using Bytes = std::vector<uint8_t>;

struct Frame {
    uint16_t kind = 0;
    Bytes payload;
};

// A whole frame: header and payload.
Bytes frame(uint16_t kind, const Bytes& payload);
Bytes hello_payload(uint32_t version = qlx_remote::PROTOCOL_VERSION);
Bytes text_field(const std::string& text);
Bytes u32_field(uint32_t v);
Bytes join(std::initializer_list<Bytes> parts);

class RawClient {
public:
    bool connect(const std::string& address);
    // False when the bytes are not all taken within timeout_ms.
    bool send(const Bytes& bytes, int timeout_ms = 5000);
    // The next frame within timeout_ms; false when none came (closed or
    // timed out: closed() tells which).
    bool read(Frame& out, int timeout_ms = 5000);
    bool closed() const { return closed_; }
    // The text of a REFUSED frame.
    static std::string refusal_text(const Frame& f);
    // HELLO, expecting a WELCOME without authentication.
    bool handshake();
    // Drops the connection with a reset, as a killed process would.
    void reset();

private:
    qlx_netadapter::Link link_;
    Bytes in_;
    bool closed_ = false;
};

}  // namespace remote_test

#endif
