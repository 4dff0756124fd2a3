// A target over a recorded memory: every write the loader makes is kept,
// so tests check the exact bytes and that a refusal wrote nothing.
#ifndef QLX_MODLOAD_TESTS_LOADER_FIXTURE_H
#define QLX_MODLOAD_TESTS_LOADER_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qlx_modload.h"

namespace modload_test {

struct Write {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

class RecordedTarget {
public:
    // Code and data regions of the usual test layout: 0x20000000 RWX
    // (64 KiB), 0x20010000 RW (64 KiB), 0x08000000 RX (64 KiB, "flash").
    RecordedTarget();
    RecordedTarget(std::vector<qlx_modload_region> regions, uint32_t elf_flags = 0, bool flags_known = false,
                   uint16_t machine = 40);
    ~RecordedTarget();
    RecordedTarget(const RecordedTarget&) = delete;
    RecordedTarget& operator=(const RecordedTarget&) = delete;

    qlx_modload_target* get() const { return target_; }
    int32_t load(const std::string& name, const std::vector<uint8_t>& bytes);
    int32_t load_object(const char* object_name);  // an object from objects/, under its own name
    int32_t base_symbols(const std::string& text);
    int32_t base_elf(const std::vector<uint8_t>& bytes);
    std::string error() const { return qlx_modload_last_error(target_); }
    uint32_t lookup(const char* name) const;  // 0xffffffff when not found
    // The bytes at address as last written (the writes merged), length bytes.
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;
    // Section name of module -> placement.
    qlx_modload_section_info section(const char* module, const char* section) const;

    std::vector<Write> writes;
    int32_t fail_write_after = -1;  // the writer answers -1 once this many writes succeeded

private:
    static int32_t QLX_MODLOAD_CALL record(void* context, uint32_t address, const uint8_t* bytes, uint32_t length);
    qlx_modload_target* target_ = nullptr;
};

std::string hex_bytes(const std::vector<uint8_t>& bytes);

}  // namespace modload_test

#endif
