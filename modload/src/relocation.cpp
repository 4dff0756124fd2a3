// Applies a module's relocations through its family's table. Each one is
// checked before it touches the bytes: the type is implemented, the place
// lies inside its section and is aligned, the symbol is there; the family's
// routine then checks the value against the field. The first refusal
// refuses the module.
#include <algorithm>
#include <array>

#include "elf_format.h"
#include "load_plan.h"

namespace qlx_modload {

namespace {

// Only borrows the records of one relocation so that the refusal helpers can word a message from
// them. It owns nothing, not even the characters of type_name, so it must not outlive the call
// that builds it.
struct Site {
    const LoadPlan& plan;
    const ElfRelocationSection& section;
    uint32_t index;
    const ElfRelocation& entry;
    const char* type_name;

    std::string where() const { return plan.name + ": " + place_label(plan, section.target, entry.offset); }
    std::string what() const { return std::string(type_name) + " against " + symbol_label(*plan.object, entry.symbol); }
};

// Spells out the limits of a field rule. A RISC-V branch without compressed code gives
// "-4096..4092 in steps of 4"; with an alignment of 1 the step is left out.
std::string range_text(const FieldRule& rule) {
    std::string text = std::to_string(rule.min) + ".." + std::to_string(rule.max);
    if (rule.alignment > 1) text += " in steps of " + std::to_string(rule.alignment);
    return text;
}

// Turns a routine's outcome into a Failure. All three ways of refusing share the range error code
// and differ only in their text; done yields no failure.
Failure refusal(const Site& site, const RelocationOutcome& o) {
    switch (o.kind) {
    case RelocationOutcome::out_of_range:
        return fail(QLX_MODLOAD_ERR_RANGE, site.where() + ": relocation truncated to fit: " + site.what() +
                                               ": value " + signed_value(o.value) + " is outside the range " +
                                               range_text(o.rule));
    case RelocationOutcome::misaligned:
        return fail(QLX_MODLOAD_ERR_RANGE, site.where() + ": " + site.what() + ": value " + signed_value(o.value) +
                                               " is not a multiple of " + std::to_string(o.rule.alignment) +
                                               " (the field takes " + range_text(o.rule) + ")");
    case RelocationOutcome::refused:
        return fail(QLX_MODLOAD_ERR_RANGE, site.where() + ": " + site.what() + ": value " + signed_value(o.value) +
                                               ": " + (o.reason ? o.reason : "refused"));
    case RelocationOutcome::done: break;
    }
    return Failure::none();
}

// Called for a symbol that is neither defined nor an undefined weak one. The two states with their
// own wording are tested first, and the last return covers whatever remains. Both states are set
// by resolve_symbols only after it has used symbol.section as an index, so the lookups here can
// use it again.
Failure symbol_refusal(const Site& site, const ResolvedSymbol& s) {
    const ElfObject& object = *site.plan.object;
    const ElfSymbol& symbol = object.symbols()[site.entry.symbol];
    if (s.state == ResolvedSymbol::in_dropped_group) {
        const ElfSection& section = object.sections()[symbol.section];
        // A negative group index means the section belongs to no group; indexing groups() with it
        // would read outside the list.
        const std::string group =
            section.group >= 0 ? std::string(object.groups()[section.group].signature) : std::string();
        return fail(QLX_MODLOAD_ERR_UNDEFINED,
                    site.where() + ": " + site.what() + ": the symbol lies in " + object.section_label(symbol.section) +
                        " of group " + quoted(group) +
                        ", which is not loaded because the target already holds that group; only the group's "
                        "globals can be reached from outside it");
    }
    if (s.state == ResolvedSymbol::not_loaded)
        return fail(QLX_MODLOAD_ERR_FORMAT, site.where() + ": " + site.what() + ": the symbol lies in " +
                                                object.section_label(symbol.section) +
                                                ", which is not loaded (it is not SHF_ALLOC)");
    return fail(QLX_MODLOAD_ERR_UNDEFINED, site.where() + ": " + site.what() + ": the symbol has no definition");
}

// The refusals of the relocation loop, out of it so that the loop builds
// no message parts for the relocations that succeed.
Failure unsupported(const Family& family, const LoadPlan& plan, const ElfRelocationSection& rs, uint32_t k,
                    const ElfRelocation& e) {
    const ElfObject& object = *plan.object;
    // The Site below keeps only a pointer into this string, so the string has to be a named local
    // that lives until the message is built.
    const std::string name = relocation_type_name(family, e.type);
    const Site site{plan, rs, k, e, name.c_str()};
    return fail(QLX_MODLOAD_ERR_UNSUPPORTED, site.where() + ": " + site.what() + ": the loader does not implement " +
                                                 site.type_name + " (relocation " + std::to_string(k) + " of " +
                                                 std::string(object.sections()[rs.index].name) + ")");
}

Failure place_past_end(const LoadPlan& plan, const ElfRelocationSection& rs, uint32_t k, const ElfRelocation& e,
                       const RelocationKind& kind) {
    const ElfObject& object = *plan.object;
    // No test for a negative plan index is needed here, because the loop in apply_relocations
    // skips sections that are not loaded before it can call this.
    const PlannedSection& section = plan.sections[plan.section_plan[rs.target]];
    return fail(QLX_MODLOAD_ERR_FORMAT,
                plan.name + ": " + object.section_label(rs.index) + ": relocation " + std::to_string(k) + " (" +
                    kind.name + "): r_offset " + hex(e.offset) + " + its " + std::to_string(kind.place_size) +
                    "-byte place runs past the end of " + object.section_label(rs.target) + " (sh_size " +
                    hex(section.placed.size) + ")");
}

Failure misaligned_place(const LoadPlan& plan, const ElfRelocationSection& rs, uint32_t k, const ElfRelocation& e,
                         const RelocationKind& kind, uint32_t place) {
    const Site site{plan, rs, k, e, kind.name};
    return fail(QLX_MODLOAD_ERR_RANGE, site.where() + ": " + site.what() + ": the place " + hex(place) +
                                           " is not aligned to " + std::to_string(kind.place_alignment) + " bytes");
}

// The module's relocations by place address, indexed on the first question
// only: ARM never asks.
class PlanPartners final : public RelocationPartners {
public:
    PlanPartners(const Family& family, const LoadPlan& plan) : family_(family), plan_(plan) {}

    // Finds the relocation whose place is exactly this address and reports its type, symbol and
    // addend. The RISC-V PCREL_LO12 routines use it to reach the PCREL_HI20 their symbol labels.
    // The caller may read out only when the result is true.
    bool at(uint32_t address, PartnerRelocation* out) const override {
        if (!indexed_) index();
        // The comparison looks at the address alone, so the two zeros are mere filler. The search
        // stops at the first place not below the address, which may be a higher one, hence the
        // equality test that follows.
        auto it = std::lower_bound(places_.begin(), places_.end(), Place{address, 0, 0},
                                   [](const Place& a, const Place& b) { return a.address < b.address; });
        if (it == places_.end() || it->address != address) return false;
        const ElfRelocationSection& rs = plan_.object->relocation_sections()[it->section];
        const ElfRelocation e = rs.entry(it->entry);
        const ResolvedSymbol& s = plan_.symbols[e.symbol];
        out->type = e.type;
        out->place = address;
        out->symbol = s.value;
        out->symbol_type = s.type;
        out->undefined_weak = s.state == ResolvedSymbol::undefined_weak;
        out->addend = e.addend;
        if (!rs.explicit_addends) {
            const RelocationKind* kind = find_kind(family_, e.type);
            const PlannedSection& target = plan_.sections[plan_.section_plan[rs.target]];
            if (kind == nullptr || uint64_t{e.offset} + kind->place_size > target.placed.size) return false;
            out->addend = kind->read_addend(target.bytes + e.offset);
        }
        return true;
    }

private:
    struct Place {
        uint32_t address;
        uint32_t section;  // index into the object's relocation sections
        uint32_t entry;
    };
    // Builds the sorted list for at(). It reads the planned addresses once and is not repeated, so
    // sections must not move after the first question.
    void index() const {
        const auto& sections = plan_.object->relocation_sections();
        for (uint32_t i = 0; i < sections.size(); ++i) {
            const int32_t planned = plan_.section_plan[sections[i].target];
            // A section that is not loaded has no address, so its relocations cannot be anyone's
            // partner.
            if (planned < 0) continue;
            const uint32_t base = plan_.sections[planned].placed.address;
            for (uint32_t k = 0; k < sections[i].count; ++k)
                places_.push_back({base + sections[i].entry(k).offset, i, k});
        }
        // Stability matters when several relocations share a place: they stay in file order and
        // at() finds the earliest. A PCREL_HI20 listed before the RELAX mark on the same
        // instruction is therefore the one returned.
        std::stable_sort(places_.begin(), places_.end(),
                         [](const Place& a, const Place& b) { return a.address < b.address; });
        indexed_ = true;
    }
    const Family& family_;
    const LoadPlan& plan_;
    mutable std::vector<Place> places_;
    mutable bool indexed_ = false;
};

}  // namespace

// Needs the sections placed and resolve_symbols already done, since it reads final addresses and
// symbol states. The bytes are patched in place as the loop runs, so after a failure the plan
// holds a mixture of relocated and untouched fields. The tallies are filled only when every
// relocation has succeeded.
Failure apply_relocations(const Target& target, LoadPlan& plan) {
    const Family& family = *target.family;
    const KindTable& kinds = kind_table(family);
    const ElfObject& object = *plan.object;
    std::array<uint32_t, 256> counts{};
    const PlanPartners partners(family, plan);
    // One input record serves all relocations, so each pass through the loop has to set every
    // field that differs between them.
    RelocationInput in;
    in.features = plan.features;
    in.partners = &partners;
    // Sections and entries are taken in file order, and some relocations depend on it. On a zero
    // word, ADD32 of a label at 0x1010 leaves 0x1010, and SUB32 of a label at 0x1000 then reads
    // that and leaves 0x10.
    for (const ElfRelocationSection& rs : object.relocation_sections()) {
        const int32_t planned = plan.section_plan[rs.target];
        if (planned < 0) continue;
        PlannedSection& section = plan.sections[planned];
        if (section.nobits) {
            // An empty relocation section changes nothing, so it is harmless even where there are
            // no bytes to patch.
            if (rs.count == 0) continue;
            return fail(QLX_MODLOAD_ERR_FORMAT, plan.name + ": " + object.section_label(rs.index) +
                                                    " relocates " + object.section_label(rs.target) +
                                                    ", which has no bytes in the file (SHT_NOBITS)");
        }
        // Locals, not the records: the routines write through byte
        // pointers, which could alias any record, so the compiler would
        // load the records' fields again after every relocation.
        const ElfRelocationSection entries = rs;
        const ResolvedSymbol* const symbols = plan.symbols.data();
        uint8_t* const section_bytes = section.bytes;
        const uint32_t base = section.placed.address;
        const uint64_t size = section.placed.size;
        for (uint32_t k = 0; k < entries.count; ++k) {
            const ElfRelocation e = entries.entry(k);
            const RelocationKind* kind = kinds[e.type];  // e.type has 8 bits, the table 256 slots
            if (kind == nullptr) return unsupported(family, plan, rs, k, e);
            // The sum is made in 64 bits because in 32 an offset of 0xfffffffe plus 4 would wrap
            // to 2 and pass. A zero-size place, such as that of a RELAX mark, may lie exactly at
            // the end of the section.
            if (uint64_t{e.offset} + kind->place_size > size) return place_past_end(plan, rs, k, e, *kind);
            // The alignment test applies to the final address, not to the offset. For an alignment
            // of 2 the mask is 1, so 0x2003 is refused; an alignment of 1 gives mask 0 and accepts
            // any place.
            const uint32_t place = base + e.offset;
            // Every family's place alignments are powers of two.
            if ((place & (kind->place_alignment - 1u)) != 0) return misaligned_place(plan, rs, k, e, *kind, place);
            in.place = place;
            if (kind->uses_symbol) {
                // An undefined weak symbol passes as well, with its flag set below, because a
                // routine may treat it specially: the RISC-V call then writes a jump to address 0.
                const ResolvedSymbol& s = symbols[e.symbol];
                if (s.state != ResolvedSymbol::defined && s.state != ResolvedSymbol::undefined_weak)
                    return symbol_refusal(Site{plan, rs, k, e, kind->name}, s);
                in.symbol = s.value;
                in.symbol_type = s.type;
                in.undefined_weak = s.state == ResolvedSymbol::undefined_weak;
            } else {
                // Without this reset a relocation that uses no symbol would see the symbol of the
                // one before it.
                in.symbol = 0;
                in.symbol_type = 0;
                in.undefined_weak = false;
            }
            uint8_t* bytes = section_bytes + e.offset;
            // An implicit addend sits in the very field that the routine overwrites, so it has to
            // be read before apply runs.
            in.addend = entries.explicit_addends ? e.addend : kind->read_addend(bytes);
            const RelocationOutcome o = kind->apply(in, bytes);
            if (o.kind != RelocationOutcome::done) return refusal(Site{plan, rs, k, e, kind->name}, o);
            ++counts[e.type];
        }
    }
    // Walking the counts by index lists the tallies in ascending type order, leaving out types the
    // module does not use.
    for (uint32_t type = 0; type < counts.size(); ++type) {
        if (counts[type] == 0) continue;
        plan.tallies.push_back({type, relocation_type_name(family, type), counts[type]});
    }
    return Failure::none();
}

}  // namespace qlx_modload
