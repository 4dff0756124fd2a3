// A processor family: one table, one file. The shared loader finds the
// family by the target's e_machine and from then on calls only through this
// table; it never asks which family it has.
#ifndef QLX_MODLOAD_FAMILY_H
#define QLX_MODLOAD_FAMILY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qlx_modload {

class ElfObject;

// The values a field accepts: min <= X <= max and X a multiple of alignment.
struct FieldRule {
    int64_t min;
    int64_t max;
    uint32_t alignment;
};

// What a family learns once from an object's own notes (its architecture
// attributes, for instance) and every relocation of that object then sees.
struct ObjectFeatures {
    uint32_t bits = 0;
};

// Another relocation of the same module, as a routine that needs its
// partner sees it (RISC-V's PCREL_LO12 names its PCREL_HI20 by the label of
// the instruction the high part relocates).
struct PartnerRelocation {
    uint32_t type = 0;
    uint32_t place = 0;
    uint32_t symbol = 0;
    uint8_t symbol_type = 0;
    bool undefined_weak = false;
    int64_t addend = 0;  // RELA: its own; REL: read from its place as it stands now
};

class RelocationPartners {
public:
    virtual ~RelocationPartners() = default;
    // The relocation whose place is address (in an allocated section of the
    // module); false when there is none.
    virtual bool at(uint32_t address, PartnerRelocation* out) const = 0;
};

struct RelocationInput {
    uint32_t place = 0;            // P: the address of the place
    uint32_t symbol = 0;           // the symbol's address as its table gives it (bit 0 of a Thumb function set)
    uint8_t symbol_type = 0;       // STT_*
    bool undefined_weak = false;   // an undefined weak reference: symbol is 0
    int64_t addend = 0;            // A: from RELA, or read from the place
    ObjectFeatures features;
    const RelocationPartners* partners = nullptr;  // never null while a routine runs
};

struct RelocationOutcome {
    enum Kind { done, out_of_range, misaligned, refused };
    Kind kind = done;
    int64_t value = 0;             // X as checked against the rule
    FieldRule rule{0, 0, 1};       // the rule X broke (out_of_range, misaligned)
    const char* reason = nullptr;  // refused: why, in a few words
};

inline RelocationOutcome relocation_done() { return {}; }
// X against the field's rule: done, or the rule it broke.
inline RelocationOutcome check_field(int64_t value, FieldRule rule) {
    RelocationOutcome o;
    o.value = value;
    if (value < rule.min || value > rule.max) {
        o.kind = RelocationOutcome::out_of_range;
        o.rule = rule;
    } else if (rule.alignment > 1 && (static_cast<uint64_t>(value) % rule.alignment) != 0) {
        o.kind = RelocationOutcome::misaligned;
        o.rule = rule;
    }
    return o;
}
// A relocation the family cannot do, whatever the value's range.
inline RelocationOutcome relocation_refused(int64_t value, const char* reason) {
    RelocationOutcome o;
    o.kind = RelocationOutcome::refused;
    o.value = value;
    o.reason = reason;
    return o;
}

// Reads the REL addend from the place (size bytes, present and aligned).
using AddendReader = int64_t (*)(const uint8_t* place);
// Computes X, checks it and writes the field. Writes nothing unless done.
using RelocationRoutine = RelocationOutcome (*)(const RelocationInput& in, uint8_t* place);

struct RelocationKind {
    uint32_t type;
    const char* name;
    uint8_t place_size;       // bytes the routine reads and writes
    uint8_t place_alignment;  // the place's address must be a multiple of this
    bool uses_symbol;         // false: the symbol needs no definition (NONE, V4BX)
    FieldRule rule;           // the field's own range and alignment, for the documentation
    AddendReader read_addend;
    RelocationRoutine apply;
};

struct Family {
    uint16_t machine;
    const char* name;
    const RelocationKind* kinds;
    size_t kind_count;
    // The standard's name of any type of the family, implemented or not;
    // null for a number the standard does not name.
    const char* (*type_name)(uint32_t type);
    // Empty when an object of these e_flags may join a target of
    // target_flags (known says whether the target's are known); else why not.
    std::string (*check_flags)(uint32_t object_flags, uint32_t target_flags, bool known);
    ObjectFeatures (*features)(const ElfObject& object);
};

// The family of a machine number, or null.
const Family* find_family(uint16_t machine);
// Every kind of a family by type, null where not implemented (r_info holds
// 8 bits of type in ELF32). Looked up once per load, indexed per relocation.
using KindTable = std::array<const RelocationKind*, 256>;
const KindTable& kind_table(const Family& family);
// The kind of a relocation type within a family, or null when not implemented.
inline const RelocationKind* find_kind(const KindTable& kinds, uint32_t type) {
    return type < kinds.size() ? kinds[type] : nullptr;
}
const RelocationKind* find_kind(const Family& family, uint32_t type);
// "R_ARM_THM_CALL", or "relocation type 200" for a number without a name.
std::string relocation_type_name(const Family& family, uint32_t type);

}  // namespace qlx_modload

#endif
