// ELF32 constants and field offsets, as the ELF generic ABI (gABI) defines them.
// Only what the loader reads; records are decoded field by field from the
// file's bytes (little-endian), never cast from them.
#ifndef QLX_MODLOAD_ELF_FORMAT_H
#define QLX_MODLOAD_ELF_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace qlx_modload {
namespace elf {

// On-file record sizes in bytes, used as strides and expected entry sizes while walking tables.
// They describe the ELF32 encoding, so they must not be replaced by sizeof of the loader's own
// structs.
constexpr size_t header_size = 52;
constexpr size_t section_header_size = 40;
constexpr size_t program_header_size = 32;
constexpr size_t symbol_size = 16;
constexpr size_t rel_size = 8;
constexpr size_t rela_size = 12;

constexpr uint8_t class_32 = 1;
constexpr uint8_t data_little = 1;
constexpr uint8_t version_current = 1;

constexpr uint16_t type_relocatable = 1;
constexpr uint16_t type_executable = 2;
constexpr uint16_t type_shared = 3;

constexpr uint32_t sht_null = 0;
constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint32_t sht_rela = 4;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t sht_rel = 9;
constexpr uint32_t sht_init_array = 14;
constexpr uint32_t sht_fini_array = 15;
constexpr uint32_t sht_preinit_array = 16;
constexpr uint32_t sht_group = 17;
constexpr uint32_t sht_symtab_shndx = 18;

constexpr uint32_t shf_write = 0x1;
constexpr uint32_t shf_alloc = 0x2;
constexpr uint32_t shf_execinstr = 0x4;
constexpr uint32_t shf_group = 0x200;
constexpr uint32_t shf_tls = 0x400;

constexpr uint32_t grp_comdat = 0x1;

constexpr uint16_t shn_undef = 0;
// From here up, an st_shndx value is reserved and does not index the section table: shn_abs,
// shn_common and shn_xindex all lie in this range.
constexpr uint16_t shn_loreserve = 0xff00;
constexpr uint16_t shn_abs = 0xfff1;
constexpr uint16_t shn_common = 0xfff2;
constexpr uint16_t shn_xindex = 0xffff;

constexpr uint8_t stb_local = 0;
constexpr uint8_t stb_global = 1;
constexpr uint8_t stb_weak = 2;

constexpr uint8_t stt_notype = 0;
constexpr uint8_t stt_object = 1;
constexpr uint8_t stt_func = 2;
constexpr uint8_t stt_section = 3;
constexpr uint8_t stt_file = 4;
constexpr uint8_t stt_common = 5;
constexpr uint8_t stt_tls = 6;

constexpr uint32_t pt_load = 1;

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter: bytes 34 12 give 0x1234.
inline uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t read32(const uint8_t* p) {
    // The casts widen before shifting. Without them p[3] << 24 would be done in int, where a byte
    // of 0x80 or more reaches the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Stores only the low 16 bits of v and drops the rest without a check: 0x12345 is written as 45
// 23. A caller that cares about overflow has to test the range first.
inline void write16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Inverse of read32, and like it free of alignment needs.
inline void write32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace elf
}  // namespace qlx_modload

#endif
