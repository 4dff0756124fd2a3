/*
 * Wraps one qlx_modload target for the length of a test: the constructor creates it and the
 * destructor destroys it. Loads pass record() as the writer with the fixture itself as context, so
 * what the loader writes gathers in writes, and memory() rebuilds the resulting bytes from that
 * list. Status codes of the load and base calls go back unchanged for the test to check, while a
 * failed creation or an unknown section throws.
 */
#include "loader_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "test_objects.h"

namespace modload_test {

RecordedTarget::RecordedTarget()
    : RecordedTarget({{0x20000000, 0x10000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE},
                      {0x20010000, 0x10000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE},
                      {0x08000000, 0x10000, QLX_MODLOAD_READ | QLX_MODLOAD_EXECUTE}}) {}

RecordedTarget::RecordedTarget(std::vector<qlx_modload_region> regions, uint32_t elf_flags, bool flags_known,
                               uint16_t machine) {
    qlx_modload_target_desc desc{machine, static_cast<uint16_t>(flags_known ? 1 : 0), elf_flags, regions.data(),
                                 static_cast<uint32_t>(regions.size())};
    if (qlx_modload_create(&desc, &target_) != QLX_MODLOAD_OK) throw std::runtime_error("qlx_modload_create failed");
}

RecordedTarget::~RecordedTarget() { qlx_modload_destroy(target_); }

int32_t QLX_MODLOAD_CALL RecordedTarget::record(void* context, uint32_t address, const uint8_t* bytes,
                                                uint32_t length) {
    auto* self = static_cast<RecordedTarget*>(context);
    // Counts the writes kept so far: 0 refuses the first write, 2 lets two through and refuses the
    // third. A refused write is not recorded.
    if (self->fail_write_after >= 0 && self->writes.size() >= static_cast<size_t>(self->fail_write_after)) return -1;
    // Takes a copy, so the record does not depend on the loader's buffer after the call.
    self->writes.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
    return 0;
}

int32_t RecordedTarget::load(const std::string& name, const std::vector<uint8_t>& bytes) {
    return qlx_modload_load(target_, name.c_str(), bytes.data(), bytes.size(), record, this);
}

int32_t RecordedTarget::load_object(const char* object_name) { return load(object_name, test_object(object_name)); }

int32_t RecordedTarget::base_symbols(const std::string& text) {
    return qlx_modload_add_base_symbols(target_, "base.sym", text.data(), text.size());
}

int32_t RecordedTarget::base_elf(const std::vector<uint8_t>& bytes) {
    return qlx_modload_add_base_elf(target_, "base.elf", bytes.data(), bytes.size());
}

uint32_t RecordedTarget::lookup(const char* name) const {
    uint32_t address = 0;
    return qlx_modload_lookup(target_, name, &address) == QLX_MODLOAD_OK ? address : 0xffffffffu;
}

std::vector<uint8_t> RecordedTarget::memory(uint32_t address, uint32_t length) const {
    // Bytes that no write reached read as 0xee, which sets them apart from written zeros.
    std::vector<uint8_t> out(length, 0xee);
    for (const Write& w : writes)
        for (size_t i = 0; i < w.bytes.size(); ++i) {
            // Computed in 64 bits so that a range ending at the top of the address space does not
            // wrap to 0. Writes are replayed in order, so a later one wins where they overlap.
            const uint64_t at = uint64_t{w.address} + i;
            if (at >= address && at < uint64_t{address} + length) out[at - address] = w.bytes[i];
        }
    return out;
}

// Both names must match exactly, and the first match is returned. Throwing on a miss ends the test
// there instead of handing it an empty placement.
qlx_modload_section_info RecordedTarget::section(const char* module, const char* section) const {
    for (uint32_t m = 0; m < qlx_modload_module_count(target_); ++m) {
        qlx_modload_module_info info;
        qlx_modload_module(target_, m, &info);
        if (std::strcmp(info.name, module) != 0) continue;
        for (uint32_t s = 0; s < info.section_count; ++s) {
            qlx_modload_section_info si;
            qlx_modload_module_section(target_, m, s, &si);
            if (std::strcmp(si.name, section) == 0) return si;
        }
    }
    throw std::runtime_error(std::string("no section ") + section + " in module " + module);
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminating NUL fit. Bytes 0a and ff come out as "0a ff", and no
    // bytes give an empty string.
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        if (!out.empty()) out += ' ';
        out += b;
    }
    return out;
}

}  // namespace modload_test
