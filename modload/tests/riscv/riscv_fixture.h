// A RISC-V target over a recorded memory, and the instruction decoders the
// tests check relocated fields with (written from the ISA's encodings,
// apart from the loader's own).
#ifndef QLX_MODLOAD_TESTS_RISCV_FIXTURE_H
#define QLX_MODLOAD_TESTS_RISCV_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlx_modload.h"

namespace modload_test {

constexpr uint16_t em_riscv = 243;
constexpr uint32_t ef_rvc = 0x1, ef_float_single = 0x2, ef_float_double = 0x4, ef_rve = 0x8;

class RiscvTarget {
public:
    // Code at 0x20000000 (RWX, 64 KiB), data at 0x20010000 (RW, 64 KiB).
    explicit RiscvTarget(uint32_t elf_flags = 0, bool flags_known = false);
    ~RiscvTarget();
    RiscvTarget(const RiscvTarget&) = delete;
    RiscvTarget& operator=(const RiscvTarget&) = delete;

    qlx_modload_target* get() const { return target_; }
    int32_t load(const std::string& name, const std::vector<uint8_t>& bytes);
    int32_t load_object(const char* name);
    int32_t base_symbols(const std::string& text);
    std::string error() const { return qlx_modload_last_error(target_); }
    uint32_t lookup(const char* name) const;  // 0xffffffff when not found
    uint32_t section_address(const char* module, const char* section) const;
    uint32_t word(uint32_t address) const;
    uint16_t half(uint32_t address) const;
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;
    // Relocation name -> count, as the list reports the module's relocations.
    uint32_t applied(const char* module, const char* relocation) const;

    struct Write {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Write> writes;

private:
    static int32_t QLX_MODLOAD_CALL record(void* context, uint32_t address, const uint8_t* bytes, uint32_t length);
    qlx_modload_target* target_ = nullptr;
};

// Immediates as the hardware reads them.
int32_t u_immediate(uint32_t insn);   // lui/auipc: the upper 20 bits in place
int32_t i_immediate(uint32_t insn);
int32_t s_immediate(uint32_t insn);
int32_t b_immediate(uint32_t insn);
int32_t j_immediate(uint32_t insn);
int32_t cb_immediate(uint16_t insn);
int32_t cj_immediate(uint16_t insn);

}  // namespace modload_test

#endif
