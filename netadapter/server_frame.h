// The adapter's side of the frame decoding: a server's frame, header and
// payload, into its fields. Texts and data point into the payload.
#ifndef QLX_NETADAPTER_SERVER_FRAME_H
#define QLX_NETADAPTER_SERVER_FRAME_H

#include <cstddef>
#include <cstdint>

#include "protocol.h"
#include "wire.h"

namespace qlxnet {

struct ServerFrame {
    uint16_t kind = 0;
    int32_t result = 0;  // a reply's result, STATE's state, ADAPTER_STATUS's status,
                         // RECEIVE_FAILED's code
    // The reply's number: OPEN/CREATE handle, FEATURES count, SEND count
    // sent, LOCAL_ID id, STATE block flag, ADAPTER_VERSION present flag,
    // WELCOME version, REFUSED code.
    uint32_t value = 0;
    uint32_t auth = 0;  // WELCOME
    uint32_t handle = 0, sender = 0, type = 0, length = 0;  // MESSAGE, RECEIVE_FAILED
    qlx_remote::TextView text;   // firmware or adapter version, refusal text
    qlx_remote::TextView error;  // a failed reply's error text
    const uint8_t* data = nullptr;  // nonce, proof, feature bytes, message bytes
    size_t size = 0;
};

// Null when a frame of this header may be read, otherwise why not.
const char* check_server_header(const qlx_remote::FrameHeader& header);
// Null on success, otherwise why the payload does not hold its kind's fields.
const char* decode_server_frame(const qlx_remote::FrameHeader& header, const uint8_t* payload,
                                ServerFrame& out);

}  // namespace qlxnet

#endif
