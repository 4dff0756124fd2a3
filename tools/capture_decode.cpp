/*
 * Turns a capture file into lines of text in two steps. load_capture reads the whole file into
 * memory and has read_capture check and split it; decode_capture then walks the packets in file
 * order and hands each message to describe_message. The second step relies on the first, because
 * it looks up interfaces by number without a check of its own.
 */
#include "capture_decode.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "time_text.h"
#include "typed_values.h"
#include "wire_format.h"

namespace qlx_console {

namespace {

// Larger files are refused rather than read whole into memory.
const std::streamoff LARGEST_FILE = std::streamoff(1) << 30;

}  // namespace

std::vector<std::string> decode_capture(const CaptureFile& file, bool raw) {
    std::vector<std::string> lines;
    const std::string indent = "      ";
    for (size_t i = 0; i < file.packets.size(); ++i) {
        const CapturePacket& packet = file.packets[i];
        // read_capture stores only packets whose interface number it has checked, so a CaptureFile
        // built in another way must keep to the same rule.
        const CaptureInterface& interface = file.interfaces[packet.interface_id];
        char number[32];
        std::snprintf(number, sizeof number, "[%3lu] ", static_cast<unsigned long>(i + 1));
        std::string service = interface.name.empty() ? "(unnamed interface)" : interface.name;
        lines.push_back(number + iso_time(static_cast<int64_t>(packet.time_us), 6) + "  " + service);
        // Without a valid capture header there is no direction or type to decode by, so the raw
        // bytes are shown instead.
        if (!packet.valid_header) {
            lines.push_back(indent + "not a qlx4xx_varp message (link type " +
                            std::to_string(interface.link_type) + ", " +
                            std::to_string(packet.bytes.size()) + " bytes): " +
                            hex_text(packet.bytes.data(), packet.bytes.size(), 32));
            continue;
        }
        WireMessage message;
        message.to_probe = packet.to_probe;
        message.type = packet.type;
        message.length = packet.length;
        message.bytes = packet.bytes;
        // Each message gets a fresh WireShapes, so none is carried over from one packet to the
        // next.
        for (const std::string& line : describe_message(message, WireShapes(), indent, raw))
            lines.push_back(line);
    }
    return lines;
}

bool load_capture(const std::string& path, CaptureFile& file, std::string& error) {
    // Opened at the end, so that tellg gives the size; the seek to 0 below must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::streamoff size = in.tellg();
    // tellg gives -1 on failure. A file of exactly 1 GiB is still accepted.
    if (size < 0 || size > LARGEST_FILE) {
        error = path + " is larger than 1 GiB or its size cannot be had";
        return false;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A short read also fails the stream. An empty file skips the read and is refused by
    // read_capture.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    std::string reason;
    if (!read_capture(bytes.data(), bytes.size(), file, reason)) {
        error = path + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace qlx_console
