// The frames of the remote protocol as each side reads them, their fields
// named per kind, and the one decoder that fills them from the protocol
// table (protocol_table.h). Nothing is copied: texts and data point into
// the payload.
#ifndef QLX_REMOTE_FRAMES_H
#define QLX_REMOTE_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "protocol.h"

namespace qlx_remote {

// A text field as it lies in the payload: not terminated, not copied.
struct TextView {
    const char* data = nullptr;
    size_t size = 0;
};

// A frame from the client. Each field is named for the kinds that carry it.
struct Request {
    uint16_t kind = 0;
    uint32_t handle = 0;                       // every request on an open connection
    uint32_t magic = 0, version = 0;           // HELLO
    uint32_t create_first = 0, create_second = 0;  // CREATE: BRQ_IO_Create's two values
    uint32_t capacity = 0;                     // FEATURES: bytes the host's buffer holds
    uint32_t offset = 0;                       // IMAGE_DATA: image bytes sent before these
    uint32_t feature = 0, image_size = 0;      // LOAD
    uint32_t peer = 0, type = 0;               // SEND
    uint32_t ready_value = 0;                  // RECEIVE_READY
    TextView location, adapter_name;           // OPEN
    TextView file_name;                        // LOAD
    const uint8_t* data = nullptr;             // HELLO nonce, AUTH proof, IMAGE_DATA and SEND bytes
    size_t size = 0;
};

// A frame from the server. Each field is named for the kinds that carry it.
struct ServerFrame {
    uint16_t kind = 0;
    int32_t result = 0;             // every reply's result but STATE's and ADAPTER_STATUS's
    int32_t state = 0;              // STATE reply
    int32_t status = 0;             // ADAPTER_STATUS reply
    int32_t code = 0;               // RECEIVE_FAILED: the probe's receive result
    uint32_t handle = 0;            // OPEN and CREATE reply (the new one), MESSAGE, RECEIVE_FAILED
    uint32_t count = 0;             // FEATURES reply: bytes; SEND reply: bytes sent
    uint32_t id = 0;                // LOCAL_ID reply
    uint32_t block_present = 0;     // STATE reply: the real adapter gave a state block
    uint32_t version_present = 0;   // ADAPTER_VERSION reply: the real adapter has a version
    uint32_t version = 0, auth = 0; // WELCOME
    uint32_t reason = 0;            // REFUSED
    uint32_t sender = 0, type = 0, length = 0;  // MESSAGE (length as the probe reported it)
    TextView text;                  // firmware or adapter version, refusal text
    TextView error;                 // a failed reply's error text
    const uint8_t* data = nullptr;  // nonce, proof, feature bytes, message bytes
    size_t size = 0;
};

// Decode a payload whose header header_problem() accepted from the side
// that sends it: null on success, otherwise why the payload does not hold
// exactly its kind's fields.
const char* decode_request(const FrameHeader& header, const uint8_t* payload, Request& out);
const char* decode_server_frame(const FrameHeader& header, const uint8_t* payload,
                                ServerFrame& out);

}  // namespace qlx_remote

#endif
