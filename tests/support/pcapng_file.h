// The tests' own reading of a capture file, written from the pcapng format's
// description and independent of the library's writer and of the tool's
// reader: every block's framing, the section header's fields, the interface
// and packet blocks with their options, and the capture header in front of
// every packet's message.
#ifndef QLX_TESTS_SUPPORT_PCAPNG_FILE_H
#define QLX_TESTS_SUPPORT_PCAPNG_FILE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlx_test {

// Reads a capture file held in a string into blocks, section options, interfaces and packets, and
// stops at the first breach of the format with a message naming it. read_pcapng walks the blocks
// in file order, copies out each body and decodes it by block type. Section, interface and packet
// blocks pass their option lists to read_pcapng_options. Both readers append to what the caller
// passes in and clear nothing, so start with an empty PcapngFile; after a failure it still holds
// whatever was read before it.
struct PcapngOption {
    uint16_t code;
    std::vector<uint8_t> value;
};

struct PcapngBlock {
    uint32_t type;
    size_t offset;               // where it starts in the file
    std::vector<uint8_t> body;   // between the length word and the trailing length
};

struct PcapngInterface {
    uint16_t link_type;
    uint32_t snap_length;
    std::string name;  // if_name
    std::vector<PcapngOption> options;
};

struct PcapngPacket {
    // Index into PcapngFile::interfaces; read_pcapng refuses a packet whose interface has not been
    // read yet.
    uint32_t interface_id;
    // The raw 64-bit count from the block, not scaled by any resolution option of the interface.
    uint64_t timestamp;
    uint32_t flags;  // epb_flags, 0 when absent
    // The capture header, field by field, and the message after it.
    uint16_t header_length;
    uint8_t version;
    uint8_t direction;
    uint32_t type;
    uint32_t peer;
    // Taken from the capture header as written, so it can differ from message.size().
    uint32_t length;
    std::vector<uint8_t> message;
};

struct PcapngFile {
    std::vector<PcapngBlock> blocks;
    std::vector<PcapngOption> section_options;
    std::vector<PcapngInterface> interfaces;
    std::vector<PcapngPacket> packets;
};

// Little-endian: bytes 34 12 give 0x1234. There is no bounds check here or in pcapng_u32, so
// callers must prove the size first.
inline uint16_t pcapng_u16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit in a signed int.
inline uint32_t pcapng_u32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Options from at to the end of body: code, length, value, fill to 4; the
// list must end with opt_endofopt exactly at the end.
inline ::testing::AssertionResult read_pcapng_options(const std::vector<uint8_t>& body, size_t at,
                                                      std::vector<PcapngOption>& options) {
    while (at < body.size()) {
        if (body.size() - at < 4) return ::testing::AssertionFailure() << "option header cut";
        uint16_t code = pcapng_u16(body, at);
        uint16_t length = pcapng_u16(body, at + 2);
        at += 4;
        if (code == 0) {
            // at is already past the four header bytes, so an end marker with anything behind it
            // in the body is refused.
            if (length != 0 || at != body.size())
                return ::testing::AssertionFailure() << "opt_endofopt not last or not empty";
            return ::testing::AssertionSuccess();
        }
        // Rounds up to a multiple of 4: length 5 takes 8 bytes, length 8 stays 8.
        size_t padded = (static_cast<size_t>(length) + 3) & ~size_t(3);
        // Compared with what remains rather than by adding to at; at never exceeds the body size,
        // so the subtraction cannot wrap.
        if (padded > body.size() - at) return ::testing::AssertionFailure() << "option too long";
        options.push_back(
            {code, std::vector<uint8_t>(body.begin() + at, body.begin() + at + length)});
        for (size_t i = length; i < padded; ++i)
            if (body[at + i] != 0) return ::testing::AssertionFailure() << "option fill not zero";
        at += padded;
    }
    // Also reached when at starts at the end of the body: a block with no option list at all
    // fails, since the end marker is required.
    return ::testing::AssertionFailure() << "options without opt_endofopt";
}

// The whole file, checked as it is read; little-endian sections only (the
// library writes nothing else).
inline ::testing::AssertionResult read_pcapng(const std::string& bytes, PcapngFile& file) {
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < data.size()) {
        // 12 bytes are the smallest block: type, length and trailing length around an empty body.
        if (data.size() - at < 12) return ::testing::AssertionFailure() << "block cut at " << at;
        uint32_t type = pcapng_u32(data, at);
        uint32_t total = pcapng_u32(data, at + 4);
        // These bounds keep the trailing length word and the body copy inside data, and a total of
        // at least 12 makes the loop advance.
        if (total < 12 || total % 4 != 0 || total > data.size() - at)
            return ::testing::AssertionFailure() << "bad block length " << total << " at " << at;
        if (pcapng_u32(data, at + total - 4) != total)
            return ::testing::AssertionFailure() << "trailing length differs at " << at;
        // A total of 28 at offset 0 gives the 16 body bytes from 8 up to 24.
        PcapngBlock block{type, at, std::vector<uint8_t>(data.begin() + at + 8,
                                                         data.begin() + at + total - 4)};
        const std::vector<uint8_t>& body = block.body;
        if (at == 0 && type != 0x0A0D0D0A)
            return ::testing::AssertionFailure() << "first block is not a section header";
        if (type == 0x0A0D0D0A) {
            // The byte-order magic is read as little-endian, so a big-endian section shows
            // 0x4D3C2B1A and fails here. Only version 1.0 passes. Bytes 8 to 15, the section
            // length, are not examined.
            if (body.size() < 16 || pcapng_u32(body, 0) != 0x1A2B3C4D ||
                pcapng_u16(body, 4) != 1 || pcapng_u16(body, 6) != 0)
                return ::testing::AssertionFailure() << "bad section header";
            ::testing::AssertionResult ok = read_pcapng_options(body, 16, file.section_options);
            if (!ok) return ok;
        } else if (type == 1) {
            if (body.size() < 8) return ::testing::AssertionFailure() << "interface block cut";
            PcapngInterface interface{pcapng_u16(body, 0), pcapng_u32(body, 4), "", {}};
            if (pcapng_u16(body, 2) != 0) return ::testing::AssertionFailure() << "reserved not 0";
            ::testing::AssertionResult ok = read_pcapng_options(body, 8, interface.options);
            if (!ok) return ok;
            // Code 2 is if_name in an interface block; if it is repeated, the last one wins.
            for (const PcapngOption& o : interface.options)
                if (o.code == 2) interface.name.assign(o.value.begin(), o.value.end());
            file.interfaces.push_back(interface);
        } else if (type == 6) {
            if (body.size() < 20) return ::testing::AssertionFailure() << "packet block cut";
            PcapngPacket packet{};
            packet.interface_id = pcapng_u32(body, 0);
            // The high word comes first, though each word is little-endian: words 1 and 2 give
            // 0x100000002.
            packet.timestamp = (uint64_t(pcapng_u32(body, 4)) << 32) | pcapng_u32(body, 8);
            uint32_t captured = pcapng_u32(body, 12);
            uint32_t original = pcapng_u32(body, 16);
            // The data is padded but captured is not: captured 18 gives padded 20, so the options
            // start at body offset 40.
            size_t padded = (static_cast<size_t>(captured) + 3) & ~size_t(3);
            // A packet cut short by a snap length is refused too, as its captured and original
            // lengths differ.
            if (captured != original || padded > body.size() - 20)
                return ::testing::AssertionFailure() << "packet lengths wrong at " << at;
            if (packet.interface_id >= file.interfaces.size())
                return ::testing::AssertionFailure() << "packet before its interface at " << at;
            // The capture header fills body offsets 20 to 35; without this check the reads below
            // could run into the options or past the body.
            if (captured < 16) return ::testing::AssertionFailure() << "no capture header";
            packet.header_length = pcapng_u16(body, 20);
            packet.version = body[22];
            packet.direction = body[23];
            packet.type = pcapng_u32(body, 24);
            packet.peer = pcapng_u32(body, 28);
            packet.length = pcapng_u32(body, 32);
            // The message ends at captured, not padded, so fill bytes stay out of it: captured 18
            // leaves 2 message bytes, captured 16 an empty message.
            packet.message.assign(body.begin() + 20 + 16, body.begin() + 20 + captured);
            std::vector<PcapngOption> options;
            ::testing::AssertionResult ok = read_pcapng_options(body, 20 + padded, options);
            if (!ok) return ok;
            // In a packet block code 2 is epb_flags, not a name. A value that is not 4 bytes long
            // is skipped and flags stays 0.
            for (const PcapngOption& o : options)
                if (o.code == 2 && o.value.size() == 4) packet.flags = pcapng_u32(o.value, 0);
            file.packets.push_back(packet);
        }
        // Blocks of other types land only here, with their framing checked but their body not
        // interpreted.
        file.blocks.push_back(block);
        at += total;
    }
    // Empty input never enters the loop, so it needs its own refusal.
    if (file.blocks.empty()) return ::testing::AssertionFailure() << "empty file";
    return ::testing::AssertionSuccess();
}

}  // namespace qlx_test

#endif
