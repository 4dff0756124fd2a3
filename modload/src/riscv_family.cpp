// The RISC-V family (e_machine 243), RV32 objects of the ILP32, ILP32E,
// ILP32F and ILP32D ABIs: the static relocations of the RISC-V ELF psABI,
// applied as a static linker run with --no-relax applies them to an image
// whose addresses are final. The loader never relaxes: R_RISCV_RELAX marks
// are passed over, and R_RISCV_ALIGN, which asks for padding to be cut to
// the alignment even without relaxation, refuses the module.
#include "elf_format.h"
#include "elf_reader.h"
#include "family.h"

namespace qlx_modload {

const char* riscv_relocation_name(uint32_t type);

namespace {

constexpr uint32_t ef_riscv_rvc = 0x1;
constexpr uint32_t ef_riscv_float_abi = 0x6;
constexpr uint32_t ef_riscv_rve = 0x8;

// ObjectFeatures bits.
constexpr uint32_t feature_compressed = 1u << 0;  // the object is built for C: 2-byte instruction alignment

constexpr uint32_t r_pcrel_hi20 = 23;

// ---------------------------------------------------------------- values

int64_t sign_extend(uint64_t value, unsigned bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    value &= (sign << 1) - 1;
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

// RV32 address arithmetic is modulo 2^32: an auipc reaches every address,
// so the +-2 GiB fields take every value once it is wrapped to 32 bits.
int64_t wrap32(int64_t v) { return sign_extend(static_cast<uint64_t>(v), 32); }

int64_t absolute(const RelocationInput& in) { return wrap32(int64_t{in.symbol} + in.addend); }
int64_t pc_relative(const RelocationInput& in) { return wrap32(int64_t{in.symbol} + in.addend - in.place); }

uint32_t instruction_alignment(const RelocationInput& in) {
    return (in.features.bits & feature_compressed) != 0 ? 2 : 4;
}

constexpr FieldRule rule_any{INT64_MIN, INT64_MAX, 1};
constexpr FieldRule rule_pc32{-(int64_t{1} << 31), (int64_t{1} << 31) - 1, 1};
constexpr FieldRule rule_branch{-4096, 4094, 2};
constexpr FieldRule rule_jal{-(int64_t{1} << 20), (int64_t{1} << 20) - 2, 2};
constexpr FieldRule rule_rvc_branch{-256, 254, 2};
constexpr FieldRule rule_rvc_jump{-2048, 2046, 2};
constexpr FieldRule rule_call{-(int64_t{1} << 31), (int64_t{1} << 31) - 1, 2};

// A branch's rule with the target alignment the object's instruction set
// needs: 2 bytes with C, 4 without.
FieldRule branch_rule(FieldRule rule, const RelocationInput& in) {
    rule.alignment = instruction_alignment(in);
    rule.max = rule.max - (rule.max % rule.alignment);
    return rule;
}

// ---------------------------------------------------------------- instruction fields

uint32_t u_field(int64_t x) { return static_cast<uint32_t>(x + 0x800) & 0xfffff000u; }
uint32_t i_field(int64_t x) { return (static_cast<uint32_t>(x) & 0xfff) << 20; }
uint32_t s_field(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return (((v >> 5) & 0x7f) << 25) | ((v & 0x1f) << 7);
}
uint32_t b_field(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return (((v >> 12) & 1) << 31) | (((v >> 5) & 0x3f) << 25) | (((v >> 1) & 0xf) << 8) | (((v >> 11) & 1) << 7);
}
uint32_t j_field(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return (((v >> 20) & 1) << 31) | (((v >> 1) & 0x3ff) << 21) | (((v >> 11) & 1) << 20) | (v & 0xff000);
}
uint32_t cb_field(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return (((v >> 8) & 1) << 12) | (((v >> 3) & 3) << 10) | (((v >> 6) & 3) << 5) | (((v >> 1) & 3) << 3) |
           (((v >> 5) & 1) << 2);
}
uint32_t cj_field(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    return (((v >> 11) & 1) << 12) | (((v >> 4) & 1) << 11) | (((v >> 8) & 3) << 9) | (((v >> 10) & 1) << 8) |
           (((v >> 6) & 1) << 7) | (((v >> 7) & 1) << 6) | (((v >> 1) & 7) << 3) | (((v >> 5) & 1) << 2);
}

constexpr uint32_t keep_u = 0x00000fffu, keep_i = 0x000fffffu, keep_s = 0x01fff07fu, keep_b = 0x01fff07fu,
                   keep_j = 0x00000fffu, keep_cb = 0xe383u, keep_cj = 0xe003u;

void put32(uint8_t* p, uint32_t keep, uint32_t field) { elf::write32(p, (elf::read32(p) & keep) | field); }
void put16(uint8_t* p, uint32_t keep, uint32_t field) { elf::write16(p, (elf::read16(p) & keep) | field); }

// ---------------------------------------------------------------- addends of REL sections
// The psABI has RISC-V objects carry RELA only; a REL section still gets
// the addend its place holds, read as the field's own encoding.

int64_t addend_none(const uint8_t*) { return 0; }
int64_t addend_word32(const uint8_t* p) { return static_cast<int32_t>(elf::read32(p)); }
int64_t addend_u(const uint8_t* p) { return static_cast<int32_t>(elf::read32(p) & 0xfffff000u); }
int64_t addend_i(const uint8_t* p) { return sign_extend(elf::read32(p) >> 20, 12); }
int64_t addend_s(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    return sign_extend(((insn >> 25) << 5) | ((insn >> 7) & 0x1f), 12);
}
int64_t addend_b(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    return sign_extend((((insn >> 31) & 1) << 12) | (((insn >> 7) & 1) << 11) | (((insn >> 25) & 0x3f) << 5) |
                           (((insn >> 8) & 0xf) << 1),
                       13);
}
int64_t addend_j(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    return sign_extend((((insn >> 31) & 1) << 20) | (insn & 0xff000) | (((insn >> 20) & 1) << 11) |
                           (((insn >> 21) & 0x3ff) << 1),
                       21);
}
int64_t addend_call(const uint8_t* p) {
    return wrap32(addend_u(p) + addend_i(p + 4));
}
int64_t addend_cb(const uint8_t* p) {
    const uint32_t c = elf::read16(p);
    return sign_extend((((c >> 12) & 1) << 8) | (((c >> 10) & 3) << 3) | (((c >> 5) & 3) << 6) |
                           (((c >> 3) & 3) << 1) | (((c >> 2) & 1) << 5),
                       9);
}
int64_t addend_cj(const uint8_t* p) {
    const uint32_t c = elf::read16(p);
    return sign_extend((((c >> 12) & 1) << 11) | (((c >> 11) & 1) << 4) | (((c >> 9) & 3) << 8) |
                           (((c >> 8) & 1) << 10) | (((c >> 7) & 1) << 6) | (((c >> 6) & 1) << 7) |
                           (((c >> 3) & 7) << 1) | (((c >> 2) & 1) << 5),
                       12);
}

// ---------------------------------------------------------------- data

RelocationOutcome apply_none(const RelocationInput&, uint8_t*) { return relocation_done(); }

RelocationOutcome apply_word32(const RelocationInput& in, uint8_t* p) {
    const int64_t x = absolute(in);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_pcrel32(const RelocationInput& in, uint8_t* p) {
    const int64_t x = pc_relative(in);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_pc32);
}

uint64_t read_le(const uint8_t* p, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}
void write_le(uint8_t* p, unsigned size, uint64_t v) {
    for (unsigned i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The label arithmetic of debug and unwind tables: the field is modular,
// as the assembler that split a difference into an ADD and a SUB meant it.
// S + A in full 64 bits for the 64-bit fields; the place's own value V is
// what the earlier relocation of the pair left there.
uint64_t symbol_plus_addend(const RelocationInput& in) {
    return uint64_t{in.symbol} + static_cast<uint64_t>(in.addend);
}
template <unsigned Size>
RelocationOutcome apply_add(const RelocationInput& in, uint8_t* p) {
    const uint64_t v = read_le(p, Size) + symbol_plus_addend(in);
    write_le(p, Size, v);
    return check_field(0, rule_any);
}
template <unsigned Size>
RelocationOutcome apply_sub(const RelocationInput& in, uint8_t* p) {
    const uint64_t v = read_le(p, Size) - symbol_plus_addend(in);
    write_le(p, Size, v);
    return check_field(0, rule_any);
}
template <unsigned Size>
RelocationOutcome apply_set(const RelocationInput& in, uint8_t* p) {
    write_le(p, Size, symbol_plus_addend(in));
    return check_field(0, rule_any);
}
// The 6-bit forms hold the operand of DW_CFA_advance_loc: the top two bits
// of the byte are the opcode and stay.
RelocationOutcome apply_sub6(const RelocationInput& in, uint8_t* p) {
    p[0] = static_cast<uint8_t>((p[0] & 0xc0) | ((p[0] - symbol_plus_addend(in)) & 0x3f));
    return check_field(0, rule_any);
}
RelocationOutcome apply_set6(const RelocationInput& in, uint8_t* p) {
    p[0] = static_cast<uint8_t>((p[0] & 0xc0) | (symbol_plus_addend(in) & 0x3f));
    return check_field(0, rule_any);
}

// ---------------------------------------------------------------- absolute pairs

RelocationOutcome apply_hi20(const RelocationInput& in, uint8_t* p) {
    const int64_t x = absolute(in);
    put32(p, keep_u, u_field(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_lo12_i(const RelocationInput& in, uint8_t* p) {
    const int64_t x = absolute(in);
    put32(p, keep_i, i_field(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_lo12_s(const RelocationInput& in, uint8_t* p) {
    const int64_t x = absolute(in);
    put32(p, keep_s, s_field(x));
    return check_field(x, rule_any);
}

// ---------------------------------------------------------------- PC-relative pairs

RelocationOutcome apply_pcrel_hi20(const RelocationInput& in, uint8_t* p) {
    const int64_t x = pc_relative(in);
    put32(p, keep_u, u_field(x));
    return check_field(x, rule_pc32);
}

const char* const lo_without_hi =
    "the symbol of a PCREL_LO12 relocation must label an instruction with an R_RISCV_PCREL_HI20 relocation, "
    "and there is none at its address";
const char* const lo_with_addend = "a PCREL_LO12 relocation must have addend 0 (its offset comes from its PCREL_HI20)";

// The low part of a PC-relative pair: its symbol labels the auipc, and the
// value is the one that auipc's own relocation computes from its place.
RelocationOutcome pcrel_lo(const RelocationInput& in, uint8_t* p, uint32_t keep, uint32_t (*field)(int64_t)) {
    if (in.addend != 0) return relocation_refused(in.addend, lo_with_addend);
    PartnerRelocation hi;
    if (!in.partners->at(in.symbol, &hi) || hi.type != r_pcrel_hi20) return relocation_refused(in.symbol, lo_without_hi);
    const int64_t x = wrap32(int64_t{hi.symbol} + hi.addend - hi.place);
    put32(p, keep, field(x));
    return check_field(x, rule_pc32);
}
RelocationOutcome apply_pcrel_lo12_i(const RelocationInput& in, uint8_t* p) { return pcrel_lo(in, p, keep_i, i_field); }
RelocationOutcome apply_pcrel_lo12_s(const RelocationInput& in, uint8_t* p) { return pcrel_lo(in, p, keep_s, s_field); }

// ---------------------------------------------------------------- calls and branches

// auipc and jalr: the offset is wrapped, so every address is reachable;
// the target must still be an instruction. A call to an undefined weak
// function goes to address 0 wherever the call is, as GNU ld writes it:
// auipc rd, 0 and jalr from x0.
RelocationOutcome apply_call(const RelocationInput& in, uint8_t* p) {
    if (in.undefined_weak) {
        put32(p, keep_u, 0);
        put32(p + 4, keep_i & ~(0x1fu << 15), 0);
        return check_field(0, rule_any);
    }
    const int64_t x = pc_relative(in);
    RelocationOutcome o = check_field(x, branch_rule(rule_call, in));
    if (o.kind != RelocationOutcome::done) return o;
    put32(p, keep_u, u_field(x));
    put32(p + 4, keep_i, i_field(x));
    return o;
}

RelocationOutcome branch(const RelocationInput& in, uint8_t* p, FieldRule rule, void (*put)(uint8_t*, int64_t)) {
    const int64_t x = pc_relative(in);
    RelocationOutcome o = check_field(x, branch_rule(rule, in));
    if (o.kind == RelocationOutcome::done) put(p, x);
    return o;
}
RelocationOutcome apply_branch(const RelocationInput& in, uint8_t* p) {
    return branch(in, p, rule_branch, [](uint8_t* q, int64_t x) { put32(q, keep_b, b_field(x)); });
}
RelocationOutcome apply_jal(const RelocationInput& in, uint8_t* p) {
    return branch(in, p, rule_jal, [](uint8_t* q, int64_t x) { put32(q, keep_j, j_field(x)); });
}
RelocationOutcome apply_rvc_branch(const RelocationInput& in, uint8_t* p) {
    return branch(in, p, rule_rvc_branch, [](uint8_t* q, int64_t x) { put16(q, keep_cb, cb_field(x)); });
}
RelocationOutcome apply_rvc_jump(const RelocationInput& in, uint8_t* p) {
    return branch(in, p, rule_rvc_jump, [](uint8_t* q, int64_t x) { put16(q, keep_cj, cj_field(x)); });
}

// ---------------------------------------------------------------- relaxation

RelocationOutcome apply_align(const RelocationInput& in, uint8_t*) {
    return relocation_refused(in.addend,
                  "R_RISCV_ALIGN marks that many bytes of padding for the linker to cut to the alignment, which "
                  "needs relaxation; the loader does not relax: compile the module with -mno-relax");
}

// ---------------------------------------------------------------- the table

// type, name, place size, place alignment, needs a symbol, field rule, addend, routine.
// Instruction places are 2-byte aligned (C allows it); the targets'
// alignment follows the object's instruction set.
const RelocationKind riscv_kinds[] = {
    {0, "R_RISCV_NONE", 0, 1, false, rule_any, addend_none, apply_none},
    {1, "R_RISCV_32", 4, 1, true, rule_any, addend_word32, apply_word32},
    {16, "R_RISCV_BRANCH", 4, 2, true, rule_branch, addend_b, apply_branch},
    {17, "R_RISCV_JAL", 4, 2, true, rule_jal, addend_j, apply_jal},
    {18, "R_RISCV_CALL", 8, 2, true, rule_call, addend_call, apply_call},
    {19, "R_RISCV_CALL_PLT", 8, 2, true, rule_call, addend_call, apply_call},
    {23, "R_RISCV_PCREL_HI20", 4, 2, true, rule_pc32, addend_u, apply_pcrel_hi20},
    {24, "R_RISCV_PCREL_LO12_I", 4, 2, true, rule_pc32, addend_none, apply_pcrel_lo12_i},
    {25, "R_RISCV_PCREL_LO12_S", 4, 2, true, rule_pc32, addend_none, apply_pcrel_lo12_s},
    {26, "R_RISCV_HI20", 4, 2, true, rule_any, addend_u, apply_hi20},
    {27, "R_RISCV_LO12_I", 4, 2, true, rule_any, addend_i, apply_lo12_i},
    {28, "R_RISCV_LO12_S", 4, 2, true, rule_any, addend_s, apply_lo12_s},
    {33, "R_RISCV_ADD8", 1, 1, true, rule_any, addend_none, apply_add<1>},
    {34, "R_RISCV_ADD16", 2, 1, true, rule_any, addend_none, apply_add<2>},
    {35, "R_RISCV_ADD32", 4, 1, true, rule_any, addend_none, apply_add<4>},
    {36, "R_RISCV_ADD64", 8, 1, true, rule_any, addend_none, apply_add<8>},
    {37, "R_RISCV_SUB8", 1, 1, true, rule_any, addend_none, apply_sub<1>},
    {38, "R_RISCV_SUB16", 2, 1, true, rule_any, addend_none, apply_sub<2>},
    {39, "R_RISCV_SUB32", 4, 1, true, rule_any, addend_none, apply_sub<4>},
    {40, "R_RISCV_SUB64", 8, 1, true, rule_any, addend_none, apply_sub<8>},
    {43, "R_RISCV_ALIGN", 0, 1, false, rule_any, addend_none, apply_align},
    {44, "R_RISCV_RVC_BRANCH", 2, 2, true, rule_rvc_branch, addend_cb, apply_rvc_branch},
    {45, "R_RISCV_RVC_JUMP", 2, 2, true, rule_rvc_jump, addend_cj, apply_rvc_jump},
    {51, "R_RISCV_RELAX", 0, 1, false, rule_any, addend_none, apply_none},
    {52, "R_RISCV_SUB6", 1, 1, true, rule_any, addend_none, apply_sub6},
    {53, "R_RISCV_SET6", 1, 1, true, rule_any, addend_none, apply_set6},
    {54, "R_RISCV_SET8", 1, 1, true, rule_any, addend_none, apply_set<1>},
    {55, "R_RISCV_SET16", 2, 1, true, rule_any, addend_none, apply_set<2>},
    {56, "R_RISCV_SET32", 4, 1, true, rule_any, addend_none, apply_set<4>},
    {57, "R_RISCV_32_PCREL", 4, 1, true, rule_pc32, addend_word32, apply_pcrel32},
    {59, "R_RISCV_PLT32", 4, 1, true, rule_pc32, addend_word32, apply_pcrel32},
};

const char* float_abi_name(uint32_t flags) {
    switch (flags & ef_riscv_float_abi) {
    case 0: return "soft-float";
    case 2: return "single-float";
    case 4: return "double-float";
    default: return "quad-float";
    }
}
const char* base_isa_name(uint32_t flags) { return (flags & ef_riscv_rve) != 0 ? "RV32E" : "RV32I"; }

// A call between code of two float ABIs passes floating-point values in
// different registers, and RVE code does not save x16..x31: either
// mismatch breaks the calling convention, so it refuses the module.
std::string riscv_check_flags(uint32_t object_flags, uint32_t target_flags, bool known) {
    if ((object_flags & ef_riscv_float_abi) == ef_riscv_float_abi)
        return "e_flags " + hex(object_flags) + ": the object uses the quad-float ABI, which RV32 does not have";
    if (!known) return {};
    if ((object_flags & ef_riscv_float_abi) != (target_flags & ef_riscv_float_abi))
        return "e_flags " + hex(object_flags) + ": the object uses the " + float_abi_name(object_flags) +
               " ABI, the target the " + float_abi_name(target_flags) + " ABI (e_flags " + hex(target_flags) + ")";
    if ((object_flags & ef_riscv_rve) != (target_flags & ef_riscv_rve))
        return "e_flags " + hex(object_flags) + ": the object is " + base_isa_name(object_flags) +
               " code, the target " + base_isa_name(target_flags) + " (e_flags " + hex(target_flags) +
               "); the register sets of their calling conventions differ";
    return {};
}

ObjectFeatures riscv_object_features(const ElfObject& object) {
    return ObjectFeatures{(object.flags() & ef_riscv_rvc) != 0 ? feature_compressed : 0};
}

}  // namespace

extern const Family riscv_family;
const Family riscv_family = {243,
                             "RISC-V",
                             riscv_kinds,
                             sizeof riscv_kinds / sizeof riscv_kinds[0],
                             riscv_relocation_name,
                             riscv_check_flags,
                             riscv_object_features};

}  // namespace qlx_modload
