// Reading a pcapng capture file written by the library (BRQ_CAPTURE): every
// block's framing checked against the bytes that are there, the interface
// blocks (one per service), and the packets with their capture header. The
// reader trusts nothing in the file: a length that does not fit is an error
// naming its offset, never a read past the data.
#ifndef QLX_CONSOLE_CAPTURE_READER_H
#define QLX_CONSOLE_CAPTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx_console {

// LINKTYPE_USER0, the link type of the library's captures.
const uint16_t CAPTURE_LINK_TYPE = 147;

struct CaptureInterface {
    uint16_t link_type = 0;
    std::string name;          // if_name: the service
    uint8_t time_resolution = 6;  // if_tsresol
};

struct CapturePacket {
    size_t offset = 0;           // of its block in the file
    uint32_t interface_id = 0;   // index into CaptureFile::interfaces
    uint64_t time_us = 0;        // microseconds since 1970
    // From the capture header (valid_header false when the packet is not of
    // the library's link type or its header is malformed; bytes then hold
    // the whole packet data).
    bool valid_header = false;
    bool to_probe = true;
    uint32_t type = 0;
    uint32_t peer = 0;
    uint32_t length = 0;        // the header's message length
    std::vector<uint8_t> bytes; // the message as it crossed the adapter
};

struct CaptureFile {
    std::vector<CaptureInterface> interfaces;  // of every section, in order
    std::vector<CapturePacket> packets;
};

// Reads the whole file image. False with a one-line reason (offset, what is
// wrong) for anything that is not well-formed pcapng.
bool read_capture(const uint8_t* data, size_t size, CaptureFile& file, std::string& error);

}  // namespace qlx_console

#endif
