// A RISC-V target over a recorded memory, and the instruction decoders the
// tests check relocated fields with (written from the ISA's encodings,
// apart from the loader's own).
#ifndef QLX_MODLOAD_TESTS_RISCV_FIXTURE_H
#define QLX_MODLOAD_TESTS_RISCV_FIXTURE_H

#include <cstdint>

#include "loader_fixture.h"

namespace modload_test {

constexpr uint16_t em_riscv = 243;
constexpr uint32_t ef_rvc = 0x1, ef_float_single = 0x2, ef_float_double = 0x4, ef_rve = 0x8;

// The recorded target of the ARM tests, of machine RISC-V, with what the
// RISC-V checks read back.
class RiscvTarget : public RecordedTarget {
public:
    // Code at 0x20000000 (RWX, 64 KiB), data at 0x20010000 (RW, 64 KiB).
    explicit RiscvTarget(uint32_t elf_flags = 0, bool flags_known = false);

    uint32_t section_address(const char* module, const char* section) const;
    uint32_t word(uint32_t address) const;
    uint16_t half(uint32_t address) const;
    // Relocation name -> count, as the list reports the module's relocations.
    uint32_t applied(const char* module, const char* relocation) const;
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
