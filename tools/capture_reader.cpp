/*
 * Parses a pcapng file held in memory into interfaces and packets, and stops with a reason at the
 * first block that does not hold together. The reader's loop checks a block's lengths before it
 * hands the body to the interface or packet method. A section header sets the byte order and the
 * base for interface numbers, which all later blocks depend on until the next section. Packets
 * whose link type and capture header fit are split into header fields and message; others keep
 * their data whole.
 */
#include "capture_reader.h"

#include <cstdio>

namespace qlx_console {

namespace {

// The bytes read the same in either order, so a section header can be recognised before its byte
// order is known.
const uint32_t SECTION_HEADER = 0x0A0D0D0A;
const uint32_t INTERFACE_BLOCK = 1;
const uint32_t ENHANCED_PACKET = 6;
const uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
const uint32_t BYTE_ORDER_SWAPPED = 0x4D3C2B1A;
const uint16_t IF_NAME = 2;
const uint16_t IF_TSRESOL = 9;
// The smallest capture header. The header states its own length, which may be larger.
const size_t CAPTURE_HEADER = 16;

// Reads words in the byte order of the current section.
struct Order {
    // The default serves fields whose order is fixed or not yet known, through a temporary
    // Order().
    bool big = false;
    uint16_t u16(const uint8_t* p) const {
        return big ? static_cast<uint16_t>((p[0] << 8) | p[1])
                   : static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    uint32_t u32(const uint8_t* p) const {
        uint32_t le = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        uint32_t be = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                      (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
        return big ? be : le;
    }
};

// The capture header is always least significant byte first, whatever the
// section's order.
uint32_t le32(const uint8_t* p) { return Order().u32(p); }
uint16_t le16(const uint8_t* p) { return Order().u16(p); }

std::string at_offset(size_t offset, const std::string& what) {
    char text[48];
    std::snprintf(text, sizeof text, "block at offset %lu: ", static_cast<unsigned long>(offset));
    return text + what;
}

std::string number(unsigned long value) { return std::to_string(value); }

// Walks the options of body[at, end): calls take(code, value, length) for
// each; false when one runs past the end.
template <typename Take>
bool walk_options(const Order& order, const uint8_t* body, size_t at, size_t end, Take take) {
    // Unsigned arithmetic: at must not exceed end on entry, and the check on padded below keeps it
    // so.
    while (end - at >= 4) {
        uint16_t code = order.u16(body + at);
        uint16_t length = order.u16(body + at + 2);
        at += 4;
        if (code == 0) return true;
        // Values are padded to four bytes: a length of 5 takes up 8. The callback gets the
        // unpadded length.
        size_t padded = (static_cast<size_t>(length) + 3) & ~static_cast<size_t>(3);
        if (padded > end - at) return false;
        take(code, body + at, length);
        at += padded;
    }
    // The list may end without an end marker, but one to three stray bytes are an error.
    return at == end;
}

// The top bit of resolution chooses powers of two over powers of ten, and the low seven bits are
// the exponent. With 9, ticks are nanoseconds and 1500 become 1 microsecond, the rest cut off;
// with 3, each tick becomes 1000.
uint64_t to_microseconds(uint64_t ticks, uint8_t resolution) {
    unsigned exponent = resolution & 0x7F;
    if (resolution & 0x80) {
        // Binary fractions of a second.
        if (exponent >= 64) return 0;
        // Whole seconds and the remainder are converted apart. With exponent 10, 1536 ticks are 1
        // second and 512/1024, giving 1500000.
        uint64_t seconds = ticks >> exponent;
        uint64_t fraction = ticks & ((uint64_t(1) << exponent) - 1);
        long double part = static_cast<long double>(fraction) /
                           static_cast<long double>(uint64_t(1) << exponent);
        return seconds * 1000000u + static_cast<uint64_t>(part * 1000000.0L);
    }
    uint64_t value = ticks;
    for (; exponent < 6; ++exponent) value *= 10;
    // Stops once the value is 0, since the exponent can be as high as 127.
    for (; exponent > 6 && value; --exponent) value /= 10;
    return value;
}

// Borrows the data and fills the caller's file as it goes, so both must outlive it. After a
// failure the file still holds what came before the bad block.
class Reader {
public:
    Reader(const uint8_t* data, size_t size, CaptureFile& file)
        : data_(data), size_(size), file_(file) {}

    bool run(std::string& error) {
        if (size_ < 12 || Order().u32(data_) != SECTION_HEADER) {
            error = "not a pcapng file (it does not begin with a section header block)";
            return false;
        }
        size_t at = 0;
        while (at < size_) {
            // Twelve bytes cover the type, the leading length and the trailing length, so the
            // reads below stay inside the data.
            if (size_ - at < 12) {
                error = at_offset(at, "truncated: " + number(size_ - at) +
                                          " bytes left, a block takes at least 12");
                return false;
            }
            // Must come before the type and length are read through order_, because a new section
            // may change the byte order.
            if (Order().u32(data_ + at) == SECTION_HEADER && !section(at, error)) return false;
            uint32_t type = order_.u32(data_ + at);
            uint32_t total = order_.u32(data_ + at + 4);
            // The minimum keeps total - 12 from wrapping and makes every pass of the loop move
            // forward.
            if (total < 12 || total % 4 != 0) {
                error = at_offset(at, "wrong block length " + number(total) +
                                          " (at least 12 and a multiple of 4)");
                return false;
            }
            // Compared with what is left, not by adding to at, so a huge length cannot overflow
            // the sum.
            if (total > size_ - at) {
                error = at_offset(at, "truncated: the block claims " + number(total) +
                                          " bytes, the file has " + number(size_ - at) + " left");
                return false;
            }
            uint32_t trailing = order_.u32(data_ + at + total - 4);
            if (trailing != total) {
                error = at_offset(at, "wrong block length: " + number(total) + " at the start, " +
                                          number(trailing) + " at the end");
                return false;
            }
            const uint8_t* body = data_ + at + 8;
            size_t body_size = total - 12;
            bool ok = true;
            if (type == INTERFACE_BLOCK) ok = interface(at, body, body_size, error);
            else if (type == ENHANCED_PACKET) ok = packet(at, body, body_size, error);
            // Other blocks (statistics, name resolution, ...) say nothing the
            // decoding needs.
            if (!ok) return false;
            at += total;
        }
        return true;
    }

private:
    bool section(size_t at, std::string& error) {
        if (size_ - at < 28) {
            error = at_offset(at, "truncated section header block");
            return false;
        }
        // Read least significant byte first whatever the file's order, so the swapped value means
        // a big-endian section.
        uint32_t magic = Order().u32(data_ + at + 8);
        if (magic == BYTE_ORDER_MAGIC) {
            order_.big = false;
        } else if (magic == BYTE_ORDER_SWAPPED) {
            order_.big = true;
        } else {
            error = at_offset(at, "section header with an unknown byte-order magic");
            return false;
        }
        uint16_t major = order_.u16(data_ + at + 12);
        if (major != 1) {
            error = at_offset(at, "pcapng version " + number(major) + " (this reader knows 1)");
            return false;
        }
        // Interface numbers start again in every section.
        section_first_ = file_.interfaces.size();
        return true;
    }

    bool interface(size_t at, const uint8_t* body, size_t size, std::string& error) {
        if (size < 8) {
            error = at_offset(at, "interface description block too short");
            return false;
        }
        CaptureInterface described;
        described.link_type = order_.u16(body);
        // Options begin after 8 fixed bytes. Without a resolution option, the default of
        // CaptureInterface stays.
        bool ok = walk_options(order_, body, 8, size, [&](uint16_t code, const uint8_t* value,
                                                          uint16_t length) {
            if (code == IF_NAME)
                described.name.assign(reinterpret_cast<const char*>(value), length);
            if (code == IF_TSRESOL && length >= 1) described.time_resolution = value[0];
        });
        if (!ok) {
            error = at_offset(at, "an interface option runs past the block");
            return false;
        }
        // Packets refer to interfaces by position, so every interface is added, whatever its link
        // type.
        file_.interfaces.push_back(described);
        return true;
    }

    bool packet(size_t at, const uint8_t* body, size_t size, std::string& error) {
        if (size < 20) {
            error = at_offset(at, "enhanced packet block too short");
            return false;
        }
        CapturePacket packet;
        packet.offset = at;
        uint32_t interface_id = order_.u32(body);
        // The number counts within the section. With 2 interfaces from earlier sections and 3 in
        // all, only 0 is valid here, and it is stored as 2.
        if (interface_id >= file_.interfaces.size() - section_first_) {
            error = at_offset(at, "packet of interface " + number(interface_id) +
                                      ", which no interface block described");
            return false;
        }
        packet.interface_id = static_cast<uint32_t>(section_first_ + interface_id);
        const CaptureInterface& described = file_.interfaces[packet.interface_id];
        // The time stamp is two words, the high one first, each in the section's byte order.
        uint64_t ticks = (static_cast<uint64_t>(order_.u32(body + 4)) << 32) | order_.u32(body + 8);
        packet.time_us = to_microseconds(ticks, described.time_resolution);
        uint32_t captured = order_.u32(body + 12);
        // size is at least 20 here, so the subtraction cannot wrap. Padding and options may follow
        // the captured bytes.
        if (captured > size - 20) {
            error = at_offset(at, "packet of " + number(captured) + " bytes in a block of " +
                                      number(size - 20) + " bytes of data");
            return false;
        }
        const uint8_t* data = body + 20;
        if (described.link_type == CAPTURE_LINK_TYPE && captured >= CAPTURE_HEADER) {
            uint16_t header = le16(data);
            uint32_t length = le32(data + 12);
            // header <= captured is tested before the subtraction that needs it. For 20 captured
            // bytes and a header of 16, the stated length must be 4.
            if (header >= CAPTURE_HEADER && header <= captured && length == captured - header &&
                data[3] <= 1) {
                packet.valid_header = true;
                packet.to_probe = data[3] == 0;
                packet.type = le32(data + 4);
                packet.peer = le32(data + 8);
                packet.length = length;
                packet.bytes.assign(data + header, data + captured);
            }
        }
        // A header that does not fit is no error: the packet is kept with all its bytes and
        // valid_header left unset.
        if (!packet.valid_header) packet.bytes.assign(data, data + captured);
        file_.packets.push_back(std::move(packet));
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    CaptureFile& file_;
    Order order_;
    size_t section_first_ = 0;
};

}  // namespace

bool read_capture(const uint8_t* data, size_t size, CaptureFile& file, std::string& error) {
    file = CaptureFile();
    error.clear();
    // Null data counts as an empty file and gets the same refusal, without being read.
    if (!data) size = 0;
    return Reader(data, size, file).run(error);
}

}  // namespace qlx_console
