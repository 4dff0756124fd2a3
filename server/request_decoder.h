// The server's side of the frame decoding: a client's frame, header and
// payload, into the fields of its request. Nothing is copied: texts and data
// point into the payload.
#ifndef QLX_SERVER_REQUEST_DECODER_H
#define QLX_SERVER_REQUEST_DECODER_H

#include <cstddef>
#include <cstdint>

#include "protocol.h"
#include "wire.h"

namespace qlx_server {

struct Request {
    uint16_t kind = 0;
    uint32_t handle = 0;
    // The kind's further numbers, in frame order: HELLO magic and version,
    // CREATE's two values, FEATURES capacity, IMAGE_DATA offset, LOAD
    // feature and image size, SEND peer and type, RECEIVE_READY value.
    uint32_t first = 0;
    uint32_t second = 0;
    qlx_remote::TextView text;    // OPEN location, LOAD file name
    qlx_remote::TextView adapter; // OPEN adapter name
    const uint8_t* data = nullptr;  // HELLO nonce, AUTH proof, IMAGE_DATA and SEND bytes
    size_t size = 0;
};

// Checks the header against the limits of its kind: null when it may be
// read, otherwise why not. Call before reading the payload.
const char* check_client_header(const qlx_remote::FrameHeader& header);
// Decodes a payload whose header passed; null on success, otherwise why the
// payload does not hold exactly its kind's fields.
const char* decode_request(const qlx_remote::FrameHeader& header, const uint8_t* payload,
                           Request& out);

}  // namespace qlx_server

#endif
