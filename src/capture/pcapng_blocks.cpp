// Field by field, bounds checked: a block that does not fit its buffer is
// not written at all.
#include "capture/pcapng_blocks.h"

#include <cstring>

namespace QZ_VRN {

namespace {

// Builds pcapng blocks in the caller's memory, least significant byte first. Section and interface
// blocks go through one BlockSink each: a zero holds the place of the length, fields and options
// follow, and close_block fills the length in. A packet block is split in two, so its total is
// worked out beforehand and the caller writes head, message and tail in that order.
const uint16_t OPT_END = 0;
const uint16_t SHB_USERAPPL = 4;
const uint16_t IF_NAME = 2;
const uint16_t IF_TSRESOL = 9;
const uint16_t EPB_FLAGS = 2;
const uint32_t EPB_INBOUND = 1;
const uint32_t EPB_OUTBOUND = 2;

size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Appends to a fixed buffer. The first write that does not fit clears ok_ for good and later ones
// do nothing, so callers check once, at the end.
class BlockSink {
public:
    BlockSink(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(b, 4);
    }
    void bytes(const void* data, size_t n) {
        // Compared with the room left, not as at_ + n, which could wrap; at_ never exceeds
        // capacity_, so the subtraction cannot.
        if (!ok_ || n > capacity_ - at_) {
            ok_ = false;
            return;
        }
        if (n) std::memcpy(out_ + at_, data, n);
        at_ += n;
    }
    void fill_to_word() {
        static const uint8_t zeros[3] = {0, 0, 0};
        bytes(zeros, padded(at_) - at_);
    }
    // The length field leaves out the padding: a 5-byte value stores 5 and takes 4 + 5 + 3 = 12
    // bytes.
    void option(uint16_t code, const void* value, size_t length) {
        u16(code);
        u16(static_cast<uint16_t>(length));
        bytes(value, length);
        fill_to_word();
    }
    // The block's total length goes in its second word and its last.
    size_t close_block() {
        // Counts this closing word too, hence the 4 added. The second word must already have been
        // put as a placeholder, since it is overwritten below.
        u32(static_cast<uint32_t>(at_ + 4));
        if (!ok_) return 0;
        uint32_t total = static_cast<uint32_t>(at_);
        BlockSink length_field(out_ + 4, 4);
        length_field.u32(total);
        return at_;
    }
    size_t at() const { return at_; }
    bool ok() const { return ok_; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t at_ = 0;
    bool ok_ = true;
};

// Never reads past maximum, so longer text is cut; null counts as empty, and the callers then
// leave the option out.
size_t text_length(const char* text, size_t maximum) {
    size_t n = 0;
    while (text && n < maximum && text[n]) ++n;
    return n;
}

}  // namespace

size_t pcapng_section_header(uint8_t* out, size_t capacity, const char* application) {
    BlockSink sink(out, capacity);
    sink.u32(PCAPNG_SECTION_HEADER_BLOCK);
    sink.u32(0);
    sink.u32(PCAPNG_BYTE_ORDER_MAGIC);
    sink.u16(1);  // major version
    sink.u16(0);  // minor version
    sink.u32(0xFFFFFFFFu);  // section length not given
    sink.u32(0xFFFFFFFFu);
    size_t length = text_length(application, 32);
    if (length) sink.option(SHB_USERAPPL, application, length);
    sink.option(OPT_END, nullptr, 0);
    return sink.close_block();
}

size_t pcapng_interface_block(uint8_t* out, size_t capacity, uint16_t link_type, const char* name) {
    BlockSink sink(out, capacity);
    sink.u32(PCAPNG_INTERFACE_BLOCK);
    sink.u32(0);
    sink.u16(link_type);
    sink.u16(0);  // reserved
    sink.u32(0);  // no snapshot limit
    size_t length = text_length(name, CAPTURE_NAME_MAX);
    if (length) sink.option(IF_NAME, name, length);
    // A power of ten: time stamps count units of 10^-6 s, matching time_us.
    const uint8_t microseconds = 6;
    sink.option(IF_TSRESOL, &microseconds, 1);
    sink.option(OPT_END, nullptr, 0);
    return sink.close_block();
}

bool pcapng_packet_frame(PacketFrame& frame, const PacketFacts& facts) {
    // Summed in 64 bits so that a huge size is refused, not wrapped. A 5-byte message gives data
    // 21, fill 3 and total 28 + 24 + 16 = 68.
    const uint64_t data = CAPTURE_HEADER_SIZE + static_cast<uint64_t>(facts.size);
    const uint64_t fill = ((data + 3) & ~static_cast<uint64_t>(3)) - data;
    const uint64_t total = 28 + data + fill + 8 + 4 + 4;
    if (total > 0xFFFFFFFFu) return false;

    BlockSink head(frame.head, sizeof frame.head);
    head.u32(PCAPNG_ENHANCED_PACKET_BLOCK);
    head.u32(static_cast<uint32_t>(total));
    head.u32(facts.interface_id);
    // The high half goes first, though each half is itself least significant byte first.
    head.u32(static_cast<uint32_t>(facts.time_us >> 32));
    head.u32(static_cast<uint32_t>(facts.time_us));
    head.u32(static_cast<uint32_t>(data));  // captured: nothing is cut
    head.u32(static_cast<uint32_t>(data));
    head.u16(static_cast<uint16_t>(CAPTURE_HEADER_SIZE));
    head.u8(CAPTURE_HEADER_VERSION);
    head.u8(static_cast<uint8_t>(facts.direction));
    head.u32(facts.type);
    head.u32(facts.peer);
    head.u32(facts.size);

    BlockSink tail(frame.tail, sizeof frame.tail);
    static const uint8_t zeros[3] = {0, 0, 0};
    tail.bytes(zeros, static_cast<size_t>(fill));
    uint32_t flags = facts.direction == CaptureDirection::to_probe ? EPB_OUTBOUND : EPB_INBOUND;
    tail.u16(EPB_FLAGS);
    tail.u16(4);
    tail.u32(flags);
    tail.u16(OPT_END);
    tail.u16(0);
    tail.u32(static_cast<uint32_t>(total));
    // Varies from 16 to 19 with the fill, so only this much of tail may be written.
    frame.tail_size = tail.at();
    return head.ok() && tail.ok();
}

}  // namespace QZ_VRN
