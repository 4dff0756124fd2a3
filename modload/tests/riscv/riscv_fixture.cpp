/*
 * Sets up a RISC-V target on the recorded memory and reads back what a load left there. Tests load
 * an object, fetch instructions with word or half, and pass them to the immediate decoders to
 * compare the encoded offset with the expected one. The decoders are pure functions that gather
 * scattered bits and sign-extend them through one helper.
 */
#include "riscv_fixture.h"

#include <cstring>

namespace modload_test {

RiscvTarget::RiscvTarget(uint32_t elf_flags, bool flags_known)
    : RecordedTarget({{0x20000000, 0x10000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE},
                      {0x20010000, 0x10000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE}},
                     elf_flags, flags_known, em_riscv) {}

uint32_t RiscvTarget::section_address(const char* module, const char* section) const {
    return RecordedTarget::section(module, section).address;
}

uint32_t RiscvTarget::word(uint32_t address) const {
    const auto b = memory(address, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint16_t RiscvTarget::half(uint32_t address) const {
    const auto b = memory(address, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Returns 0 both when the module is not loaded and when it has no relocation of that name, so a
// misspelt name looks like a zero count.
uint32_t RiscvTarget::applied(const char* module, const char* relocation) const {
    for (uint32_t m = 0; m < qlx_modload_module_count(get()); ++m) {
        qlx_modload_module_info info;
        qlx_modload_module(get(), m, &info);
        if (std::strcmp(info.name, module) != 0) continue;
        for (uint32_t k = 0; k < info.relocation_kind_count; ++k) {
            qlx_modload_relocation_count tally;
            qlx_modload_module_relocations(get(), m, k, &tally);
            if (std::strcmp(tally.type_name, relocation) == 0) return tally.count;
        }
    }
    return 0;
}

namespace {
// Sign-extends the low bits of value; bits must be 1 to 31. With 12 bits, 0xfff gives m = 0x800,
// 0xfff ^ 0x800 = 0x7ff, and 0x7ff - 0x800 = -1.
int32_t sign(uint32_t value, unsigned bits) {
    const uint32_t m = 1u << (bits - 1);
    value &= (m << 1) - 1;
    return static_cast<int32_t>(value ^ m) - static_cast<int32_t>(m);
}
uint32_t bit(uint32_t v, unsigned n) { return (v >> n) & 1; }
}  // namespace

int32_t u_immediate(uint32_t insn) { return static_cast<int32_t>(insn & 0xfffff000u); }
int32_t i_immediate(uint32_t insn) { return sign(insn >> 20, 12); }
int32_t s_immediate(uint32_t insn) { return sign(((insn >> 25) << 5) | ((insn >> 7) & 0x1f), 12); }
int32_t b_immediate(uint32_t insn) {
    // Bit 0 of the offset is not stored, being always zero, so 12 stored bits make a 13-bit value
    // from -4096 to 4094.
    return sign((bit(insn, 31) << 12) | (bit(insn, 7) << 11) | (((insn >> 25) & 0x3f) << 5) | (((insn >> 8) & 0xf) << 1),
                13);
}
int32_t j_immediate(uint32_t insn) {
    return sign((bit(insn, 31) << 20) | (insn & 0xff000) | (bit(insn, 20) << 11) | (((insn >> 21) & 0x3ff) << 1), 21);
}
int32_t cb_immediate(uint16_t c) {
    // Eight stored bits and the implied zero make 9 bits, -256 to 254.
    return sign((bit(c, 12) << 8) | (bit(c, 6) << 7) | (bit(c, 5) << 6) | (bit(c, 2) << 5) | (bit(c, 11) << 4) |
                    (bit(c, 10) << 3) | (bit(c, 4) << 2) | (bit(c, 3) << 1),
                9);
}
int32_t cj_immediate(uint16_t c) {
    return sign((bit(c, 12) << 11) | (bit(c, 8) << 10) | (bit(c, 10) << 9) | (bit(c, 9) << 8) | (bit(c, 6) << 7) |
                    (bit(c, 7) << 6) | (bit(c, 2) << 5) | (bit(c, 11) << 4) | (bit(c, 5) << 3) | (bit(c, 4) << 2) |
                    (bit(c, 3) << 1),
                12);
}

}  // namespace modload_test
