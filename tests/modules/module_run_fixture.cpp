/*
 * Drives the module loader against a simulated probe over its RPC port. Opening a session asks the
 * probe for its module region, fills that with a pattern, creates the loader's target over it and
 * writes the base image. Loading hands an object to the loader, which sends its bytes back through
 * the write callback as memory calls on the same connection. Running looks up a symbol and calls
 * it on the core. The connection, the target and the call sequence number are shared state, so
 * opening must come first.
 */
#include "module_run_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace module_run {

namespace {
const uint16_t HOST_PORT = 0x51;
const uint16_t MEMORY_OBJECT = 5;
const uint16_t CORE_OBJECT = 6;
}  // namespace

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    return Bytes(text.begin(), text.end());
}

// The caller checks the length first, as four bytes from `at` are read unchecked. Bytes 00 00 01
// 02 give 258.
uint32_t word_at(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

void ModuleRunFixture::open(const char* image, uint16_t machine, const Bytes& base_image) {
    h_ = connect(image);
    // The regions the probe offers modules, from its memory object.
    Received r = call(h_, call_header(MEMORY_OBJECT, 0, HOST_PORT, next()));
    ASSERT_GE(r.bytes.size(), 12u);
    const uint32_t count = word_at(r.bytes, 8);
    // The count sits at byte 8 and each region takes three words: address, size, permissions. One
    // region thus makes a reply of 24 bytes, and this check keeps the loop's reads inside it.
    ASSERT_EQ(r.bytes.size(), 12u + 12u * count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t permissions = word_at(r.bytes, 20 + 12 * i);
        if (permissions & QSIM_REGION_MODULES)
            regions_.push_back({word_at(r.bytes, 12 + 12 * i), word_at(r.bytes, 16 + 12 * i), permissions & 7u});
    }
    // Only the first region is filled below, so a second one would reach the loader without the
    // pattern.
    ASSERT_EQ(1u, regions_.size());
    // Not zeros: the loader must write bss zeros itself.
    ASSERT_EQ(0, send_port0(h_, cat({call_header(0, 5, HOST_PORT, next()), be32(regions_[0].address),
                                     be32(regions_[0].size), be32(0xEE)})));
    qlx_modload_target_desc desc{machine, 0, 0, regions_.data(), uint32_t(regions_.size())};
    qlx_modload_target* target = nullptr;
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_create(&desc, &target));
    // Owned from here on, so a failed assertion below, which returns early, still destroys the
    // target.
    target_.reset(target);
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_add_base_elf(target, "app.elf", base_image.data(), base_image.size()))
        << qlx_modload_last_error(target);
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_write_base(target, write_block, this)) << qlx_modload_last_error(target);
}

int32_t QLX_MODLOAD_CALL ModuleRunFixture::write_block(void* context, uint32_t address, const uint8_t* bytes,
                                                       uint32_t length) {
    ModuleRunFixture& t = *static_cast<ModuleRunFixture*>(context);
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min<uint32_t>(length - done, 32768);
        // XDR opaque data: the length word holds the unpadded size, then zeros fill up to a
        // multiple of four. Five bytes make 4 + 5 = 9, padded to 12, so the address after them
        // stays aligned.
        Bytes block = cat({be32(piece), Bytes(bytes + done, bytes + done + piece)});
        while (block.size() % 4) block.push_back(0);
        if (t.send_port0(t.h_, cat({call_header(0, 4, HOST_PORT, t.next()), block, be32(address + done)})) != 0)
            return 1;
        // A block of 70000 bytes goes out as 32768, 32768 and 4464.
        done += piece;
    }
    t.written_ += length;
    return 0;
}

void ModuleRunFixture::load_bytes(const char* name, const Bytes& object) {
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_load(target_.get(), name, object.data(), object.size(), write_block, this))
        << qlx_modload_last_error(target_.get());
}

uint32_t ModuleRunFixture::address_of(const char* symbol) {
    uint32_t address = 0;
    EXPECT_EQ(QLX_MODLOAD_OK, qlx_modload_lookup(target_.get(), symbol, &address)) << symbol;
    return address;
}

uint32_t ModuleRunFixture::run(const char* symbol, const std::vector<uint32_t>& words) {
    Bytes args = cat({be32(address_of(symbol)), be32(0), be32(uint32_t(words.size()))});
    for (uint32_t w : words) args = cat({args, be32(w)});
    Received r = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, next()), args}));
    EXPECT_EQ(20u, r.bytes.size()) << symbol;
    // ASSERT cannot be used in a function that returns a value, so this return keeps the reads
    // below from running past a short reply.
    if (r.bytes.size() != 20) return 0xDEADDEAD;
    EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), word_at(r.bytes, 8))
        << symbol << ": value " << std::hex << word_at(r.bytes, 12) << " pc " << word_at(r.bytes, 16);
    return word_at(r.bytes, 12);
}

}  // namespace module_run
