// The ARM family (e_machine 40): ARM and Thumb relocations of the ARM ELF
// ABI for static linking, applied as a static linker applies them to an
// image whose addresses are final. No veneers: where a linker would add
// one, the relocation is refused.
#include <cstdlib>

#include "arm_features.h"
#include "elf_format.h"
#include "elf_reader.h"
#include "family.h"

namespace qlx_modload {

// Patches ARM and Thumb instructions and data words with final addresses, one relocation at a
// time. Each row of the table pairs a function that decodes the addend stored in the place with a
// routine that computes the value, tests it where the field is narrow, and encodes it. The addend
// has to be read before the routine runs, because the routine overwrites the bits that hold it.
// Encoders mirror the decoders bit for bit, so a change to one needs the same change in the other.
// The Family object at the end hands out the table with the flag check and the feature lookup;
// nothing here keeps state between calls.
const char* arm_relocation_name(uint32_t type);

namespace {

constexpr uint32_t sht_arm_attributes = 0x70000003;
constexpr uint32_t ef_arm_eabi_mask = 0xff000000u;
constexpr uint32_t ef_arm_eabi_ver5 = 0x05000000u;
constexpr uint32_t ef_arm_abi_float_soft = 0x200;
constexpr uint32_t ef_arm_abi_float_hard = 0x400;

constexpr int64_t any_min = INT64_MIN;
constexpr int64_t any_max = INT64_MAX;

// ---------------------------------------------------------------- values

int64_t sign_extend(uint64_t value, unsigned bits) {
    // Masks the value to its low bits, then flips the sign bit and subtracts it again, which turns
    // a set sign bit into a negative weight. With 16 bits, 0xfffc becomes 0x7ffc, and 32764 -
    // 32768 gives -4. The width must be at least 1, or the shift count is out of range.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    value &= (sign << 1) - 1;
    return static_cast<int64_t>(value ^ sign) - static_cast<int64_t>(sign);
}

bool is_thumb_function(const RelocationInput& in) {
    // Both tests are needed: an odd address on a symbol that is not a function is a real byte
    // address, and clearing its low bit would point one byte too low.
    return in.symbol_type == elf::stt_func && (in.symbol & 1) != 0;
}
// S: the symbol's address without the Thumb bit of a function.
int64_t address_of(const RelocationInput& in) {
    return is_thumb_function(in) ? int64_t{in.symbol & ~1u} : int64_t{in.symbol};
}
int64_t thumb_bit(const RelocationInput& in) { return is_thumb_function(in) ? 1 : 0; }
// (S + A) | T, computed modulo 2^32 as the ABI says.
int64_t target_with_state(const RelocationInput& in) {
    // The state bit is ORed in after the sum is cut to 32 bits, so it cannot carry into the
    // address. A Thumb function at symbol value 0x8001 with addend 4 gives 0x8004 | 1 = 0x8005.
    // The result is never negative.
    return static_cast<int64_t>(static_cast<uint32_t>(address_of(in) + in.addend) | thumb_bit(in));
}
bool has(const RelocationInput& in, uint32_t feature) { return (in.features.bits & feature) != 0; }

// A value that wraps in 32 bits: written as is, the range is all of it.
int64_t wrap32(int64_t v) { return static_cast<int64_t>(static_cast<uint32_t>(v)); }
// X of a field narrower than 32 bits: the 32-bit result taken as signed, so
// that an address near the top of memory counts as the small negative value
// it is modulo 2^32 (ABS8 takes -128..255 either way round).
int64_t signed32(int64_t v) { return sign_extend(static_cast<uint64_t>(v), 32); }
// S + A of the absolute kinds with a narrow field.
int64_t narrow_absolute(const RelocationInput& in) { return signed32(address_of(in) + in.addend); }

// Puts the halfword at the lower address into the upper 16 bits, so that the masks below can use
// the bit numbers of a 32-bit Thumb encoding. A plain 32-bit little-endian read would swap the
// halves; thumb_write undoes exactly this order.
uint32_t thumb_read(const uint8_t* p) { return (uint32_t{elf::read16(p)} << 16) | elf::read16(p + 2); }
void thumb_write(uint8_t* p, uint32_t insn) {
    elf::write16(p, insn >> 16);
    elf::write16(p + 2, insn & 0xffff);
}

// Each rule holds the lowest value, the highest value and the multiple the value has to be of.
// rule_any spans all of int64_t in steps of 1, so routines that use it may write the place before
// they call check_field.
constexpr FieldRule rule_any{any_min, any_max, 1};
// The range joins the signed and the unsigned reading of 16 bits, since the field may hold either
// -1 or 65535 as the same bits.
constexpr FieldRule rule_abs16{-32768, 65535, 1};
constexpr FieldRule rule_abs8{-128, 255, 1};
constexpr FieldRule rule_prel31{-(int64_t{1} << 30), (int64_t{1} << 30) - 1, 1};
// 24 bits that count words: 26 signed bits of byte offset, so the highest value is one word short
// of 2^25.
constexpr FieldRule rule_arm_branch{-(int64_t{1} << 25), (int64_t{1} << 25) - 4, 4};
// BLX has one more offset bit than BL, for a halfword, so the step is 2 and the top value lies 2
// higher.
constexpr FieldRule rule_arm_blx{-(int64_t{1} << 25), (int64_t{1} << 25) - 2, 2};
constexpr FieldRule rule_thumb_branch{-(int64_t{1} << 24), (int64_t{1} << 24) - 2, 2};
// The target of a Thumb BLX is ARM code, which is word aligned, hence the step of 4 where a Thumb
// BL has 2.
constexpr FieldRule rule_thumb_blx{-(int64_t{1} << 24), (int64_t{1} << 24) - 4, 4};
constexpr FieldRule rule_jump19{-(int64_t{1} << 20), (int64_t{1} << 20) - 2, 2};
constexpr FieldRule rule_jump11{-2048, 2046, 2};
constexpr FieldRule rule_jump8{-256, 254, 2};
// The field has no sign, so this branch reaches forward only: 6 bits of halfwords, 0 to 126.
constexpr FieldRule rule_jump6{0, 126, 2};
constexpr FieldRule rule_pc8{0, 1020, 4};
// Sign and magnitude, not two's complement: 12 bits of size with a separate add or subtract
// choice, which is why the low end is -4095 and not -4096.
constexpr FieldRule rule_imm12{-4095, 4095, 1};
constexpr FieldRule rule_abs5{0, 124, 4};

const char* const needs_veneer_arm_to_thumb =
    "the branch goes from ARM to Thumb state, which needs a veneer (a call with BL can change state; "
    "the loader adds no veneers)";
const char* const needs_veneer_pc24 =
    "the branch goes from ARM to Thumb state, which needs a veneer (R_ARM_PC24 cannot change state, only "
    "R_ARM_CALL can; the loader adds no veneers)";
const char* const needs_veneer_thumb_to_arm =
    "the branch goes from Thumb to ARM state, which needs a veneer (a call with BL can change state; "
    "the loader adds no veneers)";
const char* const no_arm_state =
    "the target is an ARM-state function, but the object is built for an M-profile core, which has no ARM state";

// ---------------------------------------------------------------- addends

int64_t addend_data32(const uint8_t* p) { return static_cast<int32_t>(elf::read32(p)); }
int64_t addend_data16(const uint8_t* p) { return sign_extend(elf::read16(p), 16); }
int64_t addend_data8(const uint8_t* p) { return sign_extend(p[0], 8); }
// Bit 31 is masked off because it is not part of the offset; apply_prel31 keeps it as it finds it.
int64_t addend_prel31(const uint8_t* p) { return sign_extend(elf::read32(p) & 0x7fffffffu, 31); }
int64_t addend_none(const uint8_t*) { return 0; }

// BL, BLX, B and BL<cond> alike: a BLX's H bit is no part of the addend
// (the ABI forms it from imm24 alone, and both linkers agree).
int64_t addend_arm_branch(const uint8_t* p) {
    // The field counts words, so 24 bits become a 26-bit byte offset. A stored 0xfffffe gives
    // 0x3fffff8, which is -8, the usual addend for a branch whose PC reads 8 bytes ahead of the
    // place.
    return sign_extend(uint64_t{elf::read32(p) & 0x00ffffffu} << 2, 26);
}
int64_t addend_arm_mov(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    // Moves the immediate's top four bits from bits 16..19 down to 12..15 and joins them to the
    // low twelve: 1 and 0x234 give 0x1234. The same signed 16-bit addend serves MOVT, where it is
    // not shifted up by 16; it is added to the full address before the high half is taken.
    return sign_extend(((insn >> 4) & 0xf000) | (insn & 0xfff), 16);
}
int64_t addend_arm_ldr(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    const int64_t imm = insn & 0xfff;
    // Bit 23 says whether the offset is added or subtracted; with it clear, a stored 20 is the
    // addend -20.
    return (insn & (1u << 23)) ? imm : -imm;
}
int64_t addend_arm_alu(const uint8_t* p) {
    const uint32_t insn = elf::read32(p);
    const uint32_t imm8 = insn & 0xff, rotate = ((insn >> 8) & 0xf) * 2;
    // Rotates the 8-bit constant right by twice the 4-bit count. A rotation of 0 is handled apart
    // because a shift by 32 is undefined in C++. For example, imm8 1 with count 15 rotates by 30
    // and gives 4.
    const uint32_t imm = rotate == 0 ? imm8 : (imm8 >> rotate) | (imm8 << (32 - rotate));
    const uint32_t opcode = (insn >> 21) & 0xf;
    return opcode == 0x2 /* SUB */ ? -int64_t{imm} : int64_t{imm};
}

// The offset of BL, BLX and B.W is S:I1:I2:imm10:imm11:0 with I1 = NOT(J1 XOR S)
// and I2 = NOT(J2 XOR S): J1 and J2 (bits 13 and 11) are I1 and I2 when S is
// set and their inverses when it is clear.
int64_t addend_thumb_bl(const uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    const uint32_t s = (insn >> 26) & 1;
    // Gathers J1 into bit 1 and J2 into bit 0, then flips both when S is clear. For the halfwords
    // 0xf7ff 0xfffe, S, J1 and J2 are all 1, so nothing is flipped; the offset bits come to
    // 0x1fffffc, which is -4 in 25 bits.
    const uint32_t i = (((insn >> 12) & 2) | ((insn >> 11) & 1)) ^ ((s ^ 1) * 3);
    const uint32_t imm = (s << 24) | (i << 22) | (((insn >> 16) & 0x3ff) << 12) | ((insn & 0x7ff) << 1);
    return sign_extend(imm, 25);
}
int64_t addend_thumb_jump19(const uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    // Unlike BL, the conditional branch stores J1 and J2 unflipped, and in the other order: J2
    // (bit 11) is offset bit 19 and J1 (bit 13) is offset bit 18.
    const uint64_t imm = (uint64_t{(insn >> 26) & 1} << 20) | (uint64_t{(insn >> 11) & 1} << 19) |
                         (uint64_t{(insn >> 13) & 1} << 18) | (uint64_t{(insn >> 16) & 0x3f} << 12) |
                         (uint64_t{insn & 0x7ff} << 1);
    return sign_extend(imm, 21);
}
int64_t addend_thumb_jump11(const uint8_t* p) { return sign_extend(uint64_t{elf::read16(p) & 0x7ffu} << 1, 12); }
int64_t addend_thumb_jump8(const uint8_t* p) { return sign_extend(uint64_t{elf::read16(p) & 0xffu} << 1, 9); }
int64_t addend_thumb_jump6(const uint8_t* p) {
    const uint32_t insn = elf::read16(p);
    const int64_t imm = (((insn >> 9) & 1) << 6) | (((insn >> 3) & 0x1f) << 1);
    // The field itself is unsigned, yet the usual addend is -4 for the PC bias, so the top two
    // encodings are read as negative: 124 becomes -4 and 126 becomes -2, while 0 to 122 stay as
    // they are.
    return ((imm + 4) & 0x7f) - 4;
}
int64_t addend_thumb_mov(const uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    // Joins the four scattered parts of the immediate from high to low: 4 bits, 1 bit, 3 bits and
    // 8 bits. thumb_write_mov spreads them out the same way.
    const uint32_t imm = (((insn >> 16) & 0xf) << 12) | (((insn >> 26) & 1) << 11) | (((insn >> 12) & 7) << 8) |
                         (insn & 0xff);
    return sign_extend(imm, 16);
}
int64_t addend_thumb_pc8(const uint8_t* p) {
    const int64_t imm = int64_t{elf::read16(p) & 0xffu} << 2;
    // Same wrap as in addend_thumb_jump6: a stored 0xff is 1020 and reads as -4, and 0 to 1016
    // stay unchanged.
    return ((imm + 4) & 0x3ff) - 4;
}
int64_t addend_thumb_pc12(const uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    const int64_t imm = insn & 0xfff;
    return (insn & (1u << 23)) ? imm : -imm;
}
int64_t addend_thumb_adr(const uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    const int64_t imm = (((insn >> 26) & 1) << 11) | (((insn >> 12) & 7) << 8) | (insn & 0xff);
    // Tests bits 23 and 21 of the instruction together; both are set in the subtracting form,
    // where the 12-bit size has to be negated.
    return ((insn >> 16) & 0xa0) == 0xa0 ? -imm : imm;  // SUBW form of ADR.W
}
int64_t addend_thumb_abs5(const uint8_t* p) { return ((elf::read16(p) >> 6) & 0x1f) << 2; }
int64_t addend_thumb_imm8(const uint8_t* p) { return elf::read16(p) & 0xff; }

// ---------------------------------------------------------------- data

RelocationOutcome apply_none(const RelocationInput&, uint8_t*) { return relocation_done(); }

RelocationOutcome apply_abs32(const RelocationInput& in, uint8_t* p) {
    // The Thumb bit goes into the stored word, so an indirect branch through a function pointer
    // enters the right state.
    const int64_t x = target_with_state(in);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_rel32(const RelocationInput& in, uint8_t* p) {
    // A target below the place wraps modulo 2^32: 0x1000 - 0x2000 is stored as 0xfffff000, and
    // code that adds the place back gets the target again.
    const int64_t x = wrap32(target_with_state(in) - in.place);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_abs32_noi(const RelocationInput& in, uint8_t* p) {
    // Leaves the Thumb bit out, unlike apply_abs32, so the word holds the plain address of the
    // code.
    const int64_t x = wrap32(address_of(in) + in.addend);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_rel32_noi(const RelocationInput& in, uint8_t* p) {
    const int64_t x = wrap32(address_of(in) + in.addend - in.place);
    elf::write32(p, static_cast<uint32_t>(x));
    return check_field(x, rule_any);
}
RelocationOutcome apply_abs16(const RelocationInput& in, uint8_t* p) {
    const int64_t x = narrow_absolute(in);
    RelocationOutcome o = check_field(x, rule_abs16);
    // The place is written only once the range test passes, so a refused value leaves its bytes as
    // they were. The other narrow fields keep the same order.
    if (o.kind == RelocationOutcome::done) elf::write16(p, static_cast<uint32_t>(x));
    return o;
}
RelocationOutcome apply_abs8(const RelocationInput& in, uint8_t* p) {
    const int64_t x = narrow_absolute(in);
    RelocationOutcome o = check_field(x, rule_abs8);
    if (o.kind == RelocationOutcome::done) p[0] = static_cast<uint8_t>(x);
    return o;
}
RelocationOutcome apply_prel31(const RelocationInput& in, uint8_t* p) {
    const int64_t x = sign_extend(static_cast<uint64_t>(target_with_state(in) - in.place), 32);
    RelocationOutcome o = check_field(x, rule_prel31);
    // Only the low 31 bits are replaced. Bit 31 belongs to the table entry around the offset, and
    // losing it would change what the entry means.
    if (o.kind == RelocationOutcome::done)
        elf::write32(p, (elf::read32(p) & 0x80000000u) | (static_cast<uint32_t>(x) & 0x7fffffffu));
    return o;
}

// ---------------------------------------------------------------- ARM branches

uint32_t arm_nop(const RelocationInput& in, uint32_t cond) {
    if (cond == 0xf) cond = 0xe;  // a BLX (immediate) has no condition; its NOP is unconditional
    // Keeps the condition of the branch it replaces. With condition 0xe the two choices are
    // 0xe320f000, the NOP hint, and 0xe1a00000, MOV r0, r0, for cores without the hint.
    return (cond << 28) | (has(in, arm_feature::arm_nop) ? 0x0320f000u : 0x01a00000u);
}

// BL, BLX, B and BL<cond>. no_state_change: why a branch to a Thumb
// function is refused, or null where the instruction may become BLX
// (R_ARM_CALL only: R_ARM_PC24 is not a call relocation, and both linkers
// route a PC24 BL to Thumb code through a veneer).
RelocationOutcome arm_branch(const RelocationInput& in, uint8_t* p, const char* no_state_change) {
    uint32_t insn = elf::read32(p);
    const uint32_t cond = insn >> 28;
    // Handled before any distance is computed, since there is no target to reach and the range
    // test could refuse a branch that is not going to be taken.
    if (in.undefined_weak) {
        // The ABI turns a call to an undefined weak into a no-op; GNU ld
        // writes a NOP in place of every such branch.
        elf::write32(p, arm_nop(in, cond));
        return relocation_done();
    }
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32);
    // For a function symbol, its low bit decides the state. Other symbols carry no state, so the
    // instruction already in place decides: a BLX (condition 0xf) stays a BLX, and anything else
    // stays in ARM state.
    const bool to_thumb = is_thumb_function(in) || (in.symbol_type != elf::stt_func && cond == 0xf);
    if (to_thumb) {
        if (no_state_change != nullptr && is_thumb_function(in)) return relocation_refused(x, no_state_change);
        // BLX (immediate) uses the condition bits as part of its opcode, so a BLNE, for instance,
        // has no BLX counterpart.
        if (cond != 0xe && cond != 0xf) return relocation_refused(x, "a conditional BL cannot become BLX");
        RelocationOutcome o = check_field(x, rule_arm_blx);
        if (o.kind != RelocationOutcome::done) return o;
        // Bit 1 of the offset goes to bit 24 and the word count fills the low 24 bits. An offset
        // of 0x102 gives 0xfa000000 | 0x01000000 | 0x40 = 0xfb000040.
        insn = 0xfa000000u | ((static_cast<uint32_t>(x) & 2) << 23) | ((static_cast<uint32_t>(x) >> 2) & 0xffffff);
        elf::write32(p, insn);
        return o;
    }
    RelocationOutcome o = check_field(x, rule_arm_branch);
    if (o.kind != RelocationOutcome::done) return o;
    if (cond == 0xf) insn = 0xeb000000u;  // BLX to an ARM-state function becomes BL
    // The top byte holds the condition and the choice of B or BL and is kept. An offset of -8 on
    // an unconditional BL gives 0xebfffffe.
    elf::write32(p, (insn & 0xff000000u) | ((static_cast<uint32_t>(x) >> 2) & 0xffffff));
    return o;
}

RelocationOutcome apply_arm_call(const RelocationInput& in, uint8_t* p) { return arm_branch(in, p, nullptr); }
RelocationOutcome apply_arm_jump24(const RelocationInput& in, uint8_t* p) {
    return arm_branch(in, p, needs_veneer_arm_to_thumb);
}
RelocationOutcome apply_arm_pc24(const RelocationInput& in, uint8_t* p) {
    return arm_branch(in, p, needs_veneer_pc24);
}

// ---------------------------------------------------------------- ARM data processing and loads

void arm_write_mov(uint8_t* p, uint32_t imm16) {
    const uint32_t insn = elf::read32(p);
    // The mask keeps the condition, the opcode and the destination register, and clears the two
    // parts of the immediate.
    elf::write32(p, (insn & 0xfff0f000u) | ((imm16 & 0xf000) << 4) | (imm16 & 0xfff));
}
RelocationOutcome apply_arm_movw_abs(const RelocationInput& in, uint8_t* p) {
    // MOVW takes the low half, so it has to carry the Thumb bit. The high half is dropped without
    // a test; the matching MOVT supplies it.
    const int64_t x = target_with_state(in);
    arm_write_mov(p, static_cast<uint32_t>(x) & 0xffff);
    return check_field(x, rule_any);
}
RelocationOutcome apply_arm_movt_abs(const RelocationInput& in, uint8_t* p) {
    // Adding the whole addend before the shift lets a carry out of the low half reach the high
    // one: 0x1fffc + 8 is 0x20004, so MOVT gets 2. The Thumb bit is left out, as it cannot affect
    // the upper 16 bits.
    const int64_t x = wrap32(address_of(in) + in.addend);
    arm_write_mov(p, static_cast<uint32_t>(x) >> 16);
    return check_field(x, rule_any);
}
RelocationOutcome apply_arm_movw_prel(const RelocationInput& in, uint8_t* p) {
    const int64_t x = wrap32(target_with_state(in) - in.place);
    arm_write_mov(p, static_cast<uint32_t>(x) & 0xffff);
    return check_field(x, rule_any);
}
RelocationOutcome apply_arm_movt_prel(const RelocationInput& in, uint8_t* p) {
    const int64_t x = wrap32(address_of(in) + in.addend - in.place);
    arm_write_mov(p, static_cast<uint32_t>(x) >> 16);
    return check_field(x, rule_any);
}

RelocationOutcome arm_ldr(uint8_t* p, int64_t x) {
    RelocationOutcome o = check_field(x, rule_imm12);
    if (o.kind != RelocationOutcome::done) return o;
    const uint32_t insn = elf::read32(p);
    const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x);
    // Clears bit 23 and the 12-bit offset, then writes direction and size apart: -20 leaves bit 23
    // clear and stores 20. Zero counts as positive and sets the bit.
    elf::write32(p, (insn & 0xff7ff000u) | (x >= 0 ? (1u << 23) : 0) | magnitude);
    return o;
}
RelocationOutcome apply_arm_abs12(const RelocationInput& in, uint8_t* p) {
    return arm_ldr(p, narrow_absolute(in));
}
RelocationOutcome apply_arm_ldr_pc_g0(const RelocationInput& in, uint8_t* p) {
    return arm_ldr(p, sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32));
}

// ADD/SUB (immediate) with the first group of the value: an 8-bit value
// rotated by an even amount. checked: the rest of the value must be zero.
RelocationOutcome arm_alu_g0(const RelocationInput& in, uint8_t* p, bool checked) {
    const int64_t x = sign_extend(static_cast<uint64_t>(target_with_state(in) - in.place), 32);
    const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x);
    unsigned shift = 0;  // 2K: the group is magnitude & (0xff << 2K)
    // Zero has no highest set bit, and the search loop below would run past bit 0, so it keeps
    // shift 0 and encodes as a plain 0.
    if (magnitude != 0) {
        unsigned msb = 31;
        while ((magnitude & (1u << msb)) == 0) --msb;
        // Places an 8-bit window so that it covers the highest set bit, rounding the shift up to
        // an even number because the instruction can rotate by even amounts only. For 0x12340 the
        // highest bit is 16, the shift is 10 and the window holds 0x48, which stands for 0x12000.
        shift = msb < 8 ? 0 : ((msb - 7 + 1) / 2) * 2;
    }
    const uint32_t group = magnitude & (0xffu << shift);
    // In that example 0x340 is left over: the checked kind refuses the value, the unchecked one
    // writes the 0x12000 part and drops the rest.
    if (checked && group != magnitude)
        return relocation_refused(x, "the value is not an 8-bit constant rotated by an even amount (R_ARM_ALU_PC_G0 overflow)");
    const uint32_t imm8 = group >> shift;
    // Shifting left by the amount is the same as rotating right by 32 less that amount, and the
    // field counts in twos: a shift of 10 gives 11. A shift of 0 needs its own case, since 16 does
    // not fit in the 4-bit field.
    const uint32_t rotate = shift == 0 ? 0 : (32 - shift) / 2;
    const uint32_t insn = elf::read32(p);
    // The immediate has no sign, so a negative value turns the instruction into SUB and any other
    // value into ADD, whichever of the two was there before. The mask below keeps the condition,
    // the flag-setting bit and both registers.
    const uint32_t opcode = x < 0 ? 0x2u : 0x4u;
    elf::write32(p, (insn & 0xfe1ff000u) | (opcode << 21) | (rotate << 8) | imm8);
    RelocationOutcome o;
    o.value = x;
    return o;
}
RelocationOutcome apply_arm_alu_pc_g0_nc(const RelocationInput& in, uint8_t* p) { return arm_alu_g0(in, p, false); }
RelocationOutcome apply_arm_alu_pc_g0(const RelocationInput& in, uint8_t* p) { return arm_alu_g0(in, p, true); }

// ---------------------------------------------------------------- Thumb branches

uint32_t thumb_branch_offset_bits(int64_t x) {
    const uint32_t v = static_cast<uint32_t>(x);
    // The inverse of addend_thumb_bl. For an offset of 4, S, I1 and I2 are 0, so J1 and J2 are
    // both stored as 1; the result is 0x2802, and a BL becomes 0xf000f802.
    const uint32_t s = (v >> 24) & 1;
    const uint32_t j = ((v >> 22) & 3) ^ ((s ^ 1) * 3);  // J1:J2 from I1:I2, as addend_thumb_bl reads them
    return (s << 26) | (((v >> 12) & 0x3ff) << 16) | ((j & 2) << 12) | ((j & 1) << 11) | ((v >> 1) & 0x7ff);
}

// The no-op that stands for a call or jump to an undefined weak: NOP.W
// where the core has 32-bit Thumb, else a 16-bit branch over a 16-bit NOP
// (what GNU ld writes).
void thumb_weak_nop(const RelocationInput& in, uint8_t* p) {
    // In the 16-bit pair, 0xe000 branches to the place plus 4, just past the pair, so execution
    // goes on after the replaced instruction.
    thumb_write(p, has(in, arm_feature::thumb2) ? 0xf3af8000u : 0xe000bf00u);
}

RelocationOutcome apply_thumb_call(const RelocationInput& in, uint8_t* p) {
    const uint32_t insn = thumb_read(p);
    if (in.undefined_weak) {
        thumb_weak_nop(in, p);
        return relocation_done();
    }
    // Bit 12 tells the two calls apart: set in BL, clear in BLX.
    const bool is_blx = (insn & 0x1000) == 0;
    // A function symbol settles the state by its low bit, whatever instruction is in place, so BL
    // and BLX may turn into each other here. For other symbols the instruction keeps its form.
    const bool to_arm = in.symbol_type == elf::stt_func ? !is_thumb_function(in) : is_blx;
    if (to_arm) {
        if (!has(in, arm_feature::arm_state)) return relocation_refused(address_of(in), no_arm_state);
        // BLX computes its target from the place rounded down to a word.
        const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - (in.place & ~3u)), 32);
        // With the place at 0x8002, the target at 0x9000 and addend -4, the offset is 0x9000 - 4 -
        // 0x8000 = 0xffc. Without the rounding it would be 0xffa, which is no multiple of 4 and
        // would be refused.
        RelocationOutcome o = check_field(x, rule_thumb_blx);
        if (o.kind != RelocationOutcome::done) return o;
        // Bit 0 of a BLX encoding has to be 0, and it is, because the rule above admits only
        // multiples of 4.
        thumb_write(p, 0xf000c000u | thumb_branch_offset_bits(x));
        return o;
    }
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32);
    RelocationOutcome o = check_field(x, rule_thumb_branch);
    if (o.kind != RelocationOutcome::done) return o;
    thumb_write(p, 0xf000d000u | thumb_branch_offset_bits(x));
    return o;
}

bool thumb_jump_to_arm(const RelocationInput& in) {
    // An undefined weak symbol is left out because its even value would look like an ARM-state
    // function. The short and conditional branches, which write no NOP for it, then go on to the
    // range test with the symbol's value as given.
    return in.symbol_type == elf::stt_func && !is_thumb_function(in) && !in.undefined_weak;
}

RelocationOutcome apply_thumb_jump24(const RelocationInput& in, uint8_t* p) {
    if (in.undefined_weak) {
        thumb_weak_nop(in, p);
        return relocation_done();
    }
    // Computed before the state test so that a refusal can report the distance as well.
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32);
    if (thumb_jump_to_arm(in)) return relocation_refused(x, needs_veneer_thumb_to_arm);
    RelocationOutcome o = check_field(x, rule_thumb_branch);
    if (o.kind != RelocationOutcome::done) return o;
    // Written whole, with nothing kept from the old instruction: B.W has no condition or register
    // to preserve.
    thumb_write(p, 0xf0009000u | thumb_branch_offset_bits(x));
    return o;
}

RelocationOutcome apply_thumb_jump19(const RelocationInput& in, uint8_t* p) {
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32);
    if (thumb_jump_to_arm(in)) return relocation_refused(x, needs_veneer_thumb_to_arm);
    RelocationOutcome o = check_field(x, rule_jump19);
    if (o.kind != RelocationOutcome::done) return o;
    const uint32_t v = static_cast<uint32_t>(x);
    const uint32_t insn = thumb_read(p);
    const uint32_t bits = (((v >> 20) & 1) << 26) | (((v >> 12) & 0x3f) << 16) | (((v >> 18) & 1) << 13) |
                          (((v >> 19) & 1) << 11) | ((v >> 1) & 0x7ff);
    // The mask keeps the condition in bits 22 to 25 along with the opcode. These are the bits
    // where B.W stores its upper offset, which is why this branch reaches about 1 MB and not 16
    // MB.
    thumb_write(p, (insn & 0xfbc0d000u) | bits);
    return o;
}

// Shared body of the 16-bit branches: the keep mask names the opcode, condition or register bits
// that survive, and field spreads the checked offset over the others. The two must not overlap,
// since they are joined with OR. The callers' lambdas capture nothing and so convert to the plain
// function pointer.
RelocationOutcome thumb_short_branch(const RelocationInput& in, uint8_t* p, FieldRule rule, uint32_t keep,
                                     uint32_t (*field)(uint32_t)) {
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - in.place), 32);
    if (thumb_jump_to_arm(in)) return relocation_refused(x, needs_veneer_thumb_to_arm);
    RelocationOutcome o = check_field(x, rule);
    if (o.kind != RelocationOutcome::done) return o;
    elf::write16(p, (elf::read16(p) & keep) | field(static_cast<uint32_t>(x)));
    return o;
}
RelocationOutcome apply_thumb_jump11(const RelocationInput& in, uint8_t* p) {
    return thumb_short_branch(in, p, rule_jump11, 0xf800, [](uint32_t v) { return (v >> 1) & 0x7ff; });
}
RelocationOutcome apply_thumb_jump8(const RelocationInput& in, uint8_t* p) {
    return thumb_short_branch(in, p, rule_jump8, 0xff00, [](uint32_t v) { return (v >> 1) & 0xff; });
}
// The offset is split, with bit 6 in instruction bit 9 and bits 1 to 5 in bits 3 to 7. An offset
// of 70 gives 0x200 | 0x18 = 0x218; the mask 0xfd07 keeps the opcode and the tested register.
RelocationOutcome apply_thumb_jump6(const RelocationInput& in, uint8_t* p) {
    return thumb_short_branch(in, p, rule_jump6, 0xfd07,
                              [](uint32_t v) { return (((v >> 6) & 1) << 9) | (((v >> 1) & 0x1f) << 3); });
}

// ---------------------------------------------------------------- Thumb data processing and loads

void thumb_write_mov(uint8_t* p, uint32_t imm16) {
    const uint32_t insn = thumb_read(p);
    // Splits the value as addend_thumb_mov joins it: 0x1234 becomes 1 in bits 16 to 19, 0 in bit
    // 26, 2 in bits 12 to 14 and 0x34 in the low byte, or 0x00012034 in all. The mask below keeps
    // the opcode and the destination register.
    const uint32_t bits = (((imm16 >> 12) & 0xf) << 16) | (((imm16 >> 11) & 1) << 26) |
                          (((imm16 >> 8) & 7) << 12) | (imm16 & 0xff);
    thumb_write(p, (insn & 0xfbf08f00u) | bits);
}
RelocationOutcome apply_thumb_movw_abs(const RelocationInput& in, uint8_t* p) {
    const int64_t x = target_with_state(in);
    thumb_write_mov(p, static_cast<uint32_t>(x) & 0xffff);
    return check_field(x, rule_any);
}
RelocationOutcome apply_thumb_movt_abs(const RelocationInput& in, uint8_t* p) {
    const int64_t x = wrap32(address_of(in) + in.addend);
    thumb_write_mov(p, static_cast<uint32_t>(x) >> 16);
    return check_field(x, rule_any);
}
RelocationOutcome apply_thumb_movw_prel(const RelocationInput& in, uint8_t* p) {
    // The low half of the distance carries the Thumb bit, as in the ARM form; MOVT below works
    // from the plain address and takes any carry or borrow from the full subtraction.
    const int64_t x = wrap32(target_with_state(in) - in.place);
    thumb_write_mov(p, static_cast<uint32_t>(x) & 0xffff);
    return check_field(x, rule_any);
}
RelocationOutcome apply_thumb_movt_prel(const RelocationInput& in, uint8_t* p) {
    const int64_t x = wrap32(address_of(in) + in.addend - in.place);
    thumb_write_mov(p, static_cast<uint32_t>(x) >> 16);
    return check_field(x, rule_any);
}

RelocationOutcome apply_thumb_pc8(const RelocationInput& in, uint8_t* p) {
    // The load counts from a PC that is rounded down to a word, so the place is rounded too. A
    // place at 0x8002, data at 0x8010 and addend -4 give 12, stored as 3 words.
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - (in.place & ~3u)), 32);
    RelocationOutcome o = check_field(x, rule_pc8);
    if (o.kind != RelocationOutcome::done) return o;
    // No mask is needed on the shifted value: the rule has already limited it to 1020, so it is at
    // most 255 and cannot spill into the opcode.
    elf::write16(p, (elf::read16(p) & 0xff00) | (static_cast<uint32_t>(x) >> 2));
    return o;
}
RelocationOutcome apply_thumb_pc12(const RelocationInput& in, uint8_t* p) {
    const int64_t x = sign_extend(static_cast<uint64_t>(address_of(in) + in.addend - (in.place & ~3u)), 32);
    RelocationOutcome o = check_field(x, rule_imm12);
    if (o.kind != RelocationOutcome::done) return o;
    const uint32_t insn = thumb_read(p);
    const uint32_t magnitude = static_cast<uint32_t>(x < 0 ? -x : x);
    // The same sign and magnitude form as arm_ldr, with the direction in bit 23 here too, given
    // the halfword order of thumb_read.
    thumb_write(p, (insn & 0xff7ff000u) | (x >= 0 ? (1u << 23) : 0) | magnitude);
    return o;
}
RelocationOutcome apply_thumb_alu_prel(const RelocationInput& in, uint8_t* p) {
    // The Thumb bit is kept in the value, so the address this instruction forms for a Thumb
    // function can be branched to indirectly.
    const int64_t x = sign_extend(static_cast<uint64_t>(target_with_state(in) - (in.place & ~3u)), 32);
    RelocationOutcome o = check_field(x, rule_imm12);
    if (o.kind != RelocationOutcome::done) return o;
    const uint32_t insn = thumb_read(p);
    const uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
    const uint32_t form = x < 0 ? 0x00a00000u : 0;  // SUBW for a value below the place
    const uint32_t bits = (((m >> 11) & 1) << 26) | (((m >> 8) & 7) << 12) | (m & 0xff);
    // The mask clears the bits that tell adding from subtracting, so either form may be in place
    // beforehand and the sign of the value picks the new one. The destination register in bits 8
    // to 11 survives.
    thumb_write(p, (insn & 0xfb0f8f00u) | form | bits);
    return o;
}
RelocationOutcome apply_thumb_abs5(const RelocationInput& in, uint8_t* p) {
    const int64_t x = narrow_absolute(in);
    RelocationOutcome o = check_field(x, rule_abs5);
    if (o.kind != RelocationOutcome::done) return o;
    // Stores the value as a word count in bits 6 to 10, so 124 becomes 31; the opcode and both
    // registers are kept.
    elf::write16(p, (elf::read16(p) & 0xf83f) | (((static_cast<uint32_t>(x) >> 2) & 0x1f) << 6));
    return o;
}
RelocationOutcome thumb_alu_abs(const RelocationInput& in, uint8_t* p, int64_t x, unsigned byte) {
    // Writes one byte of the address into an 8-bit immediate, with byte 0 the lowest. For
    // 0x20001235 the kinds G3 to G0 store 0x20, 0x00, 0x12 and 0x35. Each instruction holds just a
    // part of the address, so there is no range to test.
    elf::write16(p, (elf::read16(p) & 0xff00) | ((static_cast<uint32_t>(x) >> (8 * byte)) & 0xff));
    return check_field(x, rule_any);
}
RelocationOutcome apply_thumb_alu_abs_g0(const RelocationInput& in, uint8_t* p) {
    // Only the lowest byte can hold the Thumb bit, so the other three kinds use the address
    // without it.
    return thumb_alu_abs(in, p, target_with_state(in), 0);
}
RelocationOutcome apply_thumb_alu_abs_g1(const RelocationInput& in, uint8_t* p) {
    return thumb_alu_abs(in, p, wrap32(address_of(in) + in.addend), 1);
}
RelocationOutcome apply_thumb_alu_abs_g2(const RelocationInput& in, uint8_t* p) {
    return thumb_alu_abs(in, p, wrap32(address_of(in) + in.addend), 2);
}
RelocationOutcome apply_thumb_alu_abs_g3(const RelocationInput& in, uint8_t* p) {
    return thumb_alu_abs(in, p, wrap32(address_of(in) + in.addend), 3);
}

// ---------------------------------------------------------------- the table

// type, name, place size, place alignment, needs a symbol, field rule, addend, routine.
// TARGET1 is taken as ABS32 and TARGET2 as REL32: GNU ld's choices for
// arm-none-eabi (its --target1-abs and --target2=rel defaults).
const RelocationKind arm_kinds[] = {
    // NONE names a section the place depends on (an exception table's personality
    // routine): the symbol must exist, as GNU ld requires, and makes a dependency.
    {0, "R_ARM_NONE", 0, 1, true, rule_any, addend_none, apply_none},
    {1, "R_ARM_PC24", 4, 4, true, rule_arm_branch, addend_arm_branch, apply_arm_pc24},
    {2, "R_ARM_ABS32", 4, 1, true, rule_any, addend_data32, apply_abs32},
    {3, "R_ARM_REL32", 4, 1, true, rule_any, addend_data32, apply_rel32},
    {4, "R_ARM_LDR_PC_G0", 4, 4, true, rule_imm12, addend_arm_ldr, apply_arm_ldr_pc_g0},
    {5, "R_ARM_ABS16", 2, 1, true, rule_abs16, addend_data16, apply_abs16},
    {6, "R_ARM_ABS12", 4, 4, true, rule_imm12, addend_arm_ldr, apply_arm_abs12},
    {7, "R_ARM_THM_ABS5", 2, 2, true, rule_abs5, addend_thumb_abs5, apply_thumb_abs5},
    {8, "R_ARM_ABS8", 1, 1, true, rule_abs8, addend_data8, apply_abs8},
    {10, "R_ARM_THM_CALL", 4, 2, true, rule_thumb_branch, addend_thumb_bl, apply_thumb_call},
    {11, "R_ARM_THM_PC8", 2, 2, true, rule_pc8, addend_thumb_pc8, apply_thumb_pc8},
    {28, "R_ARM_CALL", 4, 4, true, rule_arm_branch, addend_arm_branch, apply_arm_call},
    {29, "R_ARM_JUMP24", 4, 4, true, rule_arm_branch, addend_arm_branch, apply_arm_jump24},
    {30, "R_ARM_THM_JUMP24", 4, 2, true, rule_thumb_branch, addend_thumb_bl, apply_thumb_jump24},
    {38, "R_ARM_TARGET1", 4, 1, true, rule_any, addend_data32, apply_abs32},
    {40, "R_ARM_V4BX", 0, 1, false, rule_any, addend_none, apply_none},
    {41, "R_ARM_TARGET2", 4, 1, true, rule_any, addend_data32, apply_rel32},
    {42, "R_ARM_PREL31", 4, 1, true, rule_prel31, addend_prel31, apply_prel31},
    {43, "R_ARM_MOVW_ABS_NC", 4, 4, true, rule_any, addend_arm_mov, apply_arm_movw_abs},
    {44, "R_ARM_MOVT_ABS", 4, 4, true, rule_any, addend_arm_mov, apply_arm_movt_abs},
    {45, "R_ARM_MOVW_PREL_NC", 4, 4, true, rule_any, addend_arm_mov, apply_arm_movw_prel},
    {46, "R_ARM_MOVT_PREL", 4, 4, true, rule_any, addend_arm_mov, apply_arm_movt_prel},
    {47, "R_ARM_THM_MOVW_ABS_NC", 4, 2, true, rule_any, addend_thumb_mov, apply_thumb_movw_abs},
    {48, "R_ARM_THM_MOVT_ABS", 4, 2, true, rule_any, addend_thumb_mov, apply_thumb_movt_abs},
    {49, "R_ARM_THM_MOVW_PREL_NC", 4, 2, true, rule_any, addend_thumb_mov, apply_thumb_movw_prel},
    {50, "R_ARM_THM_MOVT_PREL", 4, 2, true, rule_any, addend_thumb_mov, apply_thumb_movt_prel},
    {51, "R_ARM_THM_JUMP19", 4, 2, true, rule_jump19, addend_thumb_jump19, apply_thumb_jump19},
    {52, "R_ARM_THM_JUMP6", 2, 2, true, rule_jump6, addend_thumb_jump6, apply_thumb_jump6},
    {53, "R_ARM_THM_ALU_PREL_11_0", 4, 2, true, rule_imm12, addend_thumb_adr, apply_thumb_alu_prel},
    {54, "R_ARM_THM_PC12", 4, 2, true, rule_imm12, addend_thumb_pc12, apply_thumb_pc12},
    {55, "R_ARM_ABS32_NOI", 4, 1, true, rule_any, addend_data32, apply_abs32_noi},
    {56, "R_ARM_REL32_NOI", 4, 1, true, rule_any, addend_data32, apply_rel32_noi},
    {57, "R_ARM_ALU_PC_G0_NC", 4, 4, true, rule_any, addend_arm_alu, apply_arm_alu_pc_g0_nc},
    {58, "R_ARM_ALU_PC_G0", 4, 4, true, rule_any, addend_arm_alu, apply_arm_alu_pc_g0},
    {102, "R_ARM_THM_JUMP11", 2, 2, true, rule_jump11, addend_thumb_jump11, apply_thumb_jump11},
    {103, "R_ARM_THM_JUMP8", 2, 2, true, rule_jump8, addend_thumb_jump8, apply_thumb_jump8},
    {132, "R_ARM_THM_ALU_ABS_G0_NC", 2, 2, true, rule_any, addend_thumb_imm8, apply_thumb_alu_abs_g0},
    {133, "R_ARM_THM_ALU_ABS_G1_NC", 2, 2, true, rule_any, addend_thumb_imm8, apply_thumb_alu_abs_g1},
    {134, "R_ARM_THM_ALU_ABS_G2_NC", 2, 2, true, rule_any, addend_thumb_imm8, apply_thumb_alu_abs_g2},
    {135, "R_ARM_THM_ALU_ABS_G3", 2, 2, true, rule_any, addend_thumb_imm8, apply_thumb_alu_abs_g3},
};

std::string arm_check_flags(uint32_t object_flags, uint32_t target_flags, bool known) {
    // An empty string means the object is accepted; any other text is the reason for turning it
    // down. The EABI version sits in the top byte and is tested first, even when the target's
    // flags are not known.
    const uint32_t eabi = object_flags & ef_arm_eabi_mask;
    if (eabi != ef_arm_eabi_ver5)
        return "e_flags " + hex(object_flags) + ": EABI version " + std::to_string(eabi >> 24) +
               ", the loader takes version 5 objects (as GCC and Clang make for arm-none-eabi)";
    // Without known target flags there is nothing to compare the float ABI with, so the test ends
    // here.
    if (!known) return {};
    const uint32_t floats = ef_arm_abi_float_soft | ef_arm_abi_float_hard;
    const uint32_t object_float = object_flags & floats, target_float = target_flags & floats;
    // An object or target with neither float bit set states no float ABI and matches either one; a
    // mismatch needs both sides to state one.
    if (object_float != 0 && target_float != 0 && object_float != target_float)
        return "e_flags " + hex(object_flags) + ": the object uses the " +
               (object_float == ef_arm_abi_float_hard ? "hard" : "soft") + "-float ABI, the target the " +
               (target_float == ef_arm_abi_float_hard ? "hard" : "soft") + "-float ABI (e_flags " +
               hex(target_flags) + ")";
    return {};
}

ObjectFeatures arm_object_features(const ElfObject& object) {
    // The first attributes section that has bytes decides, and later ones are not looked at. An
    // object without one goes through the same function with a null pointer and size 0, so that
    // the defaults are settled in one place.
    for (const ElfSection& s : object.sections())
        if (s.type == sht_arm_attributes && s.bytes != nullptr)
            return arm_features_from_attributes(s.bytes, s.size);
    return arm_features_from_attributes(nullptr, 0);
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this declaration gives it
// external linkage, so that other source files can refer to it.
extern const Family arm_family;
const Family arm_family = {40,
                           "ARM",
                           arm_kinds,
                           sizeof arm_kinds / sizeof arm_kinds[0],
                           arm_relocation_name,
                           arm_check_flags,
                           arm_object_features};

}  // namespace qlx_modload
