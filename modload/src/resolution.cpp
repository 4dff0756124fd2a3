// Symbol resolution. A module's undefined symbols bind to the target's
// definitions (base images and earlier modules); its own globals join the
// target unless the target already has that name. The rules are a static
// link's that names what is in the target first: a global defined twice is
// refused, a weak definition yields to one already there, an undefined weak
// reference with no definition is 0, and a COMMON symbol becomes a
// reference when the target defines the name, else gets bss in the module.
#include <algorithm>

#include "elf_format.h"
#include "load_plan.h"

namespace qlx_modload {

namespace {

// Zero needs its own test, since 0 & (0 - 1) is also 0. For 8, 8 & 7 is 0; for 12, 12 & 11 is 8,
// so 12 is rejected.
bool is_power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Marks the symbols that relocations of loaded sections use, and notes the first place for the
// undefined-symbol message. It must run before the symbols are classified, because that pass and
// the later ones test the referenced flag.
void mark_references(LoadPlan& plan, const Family& family) {
    const ElfObject& object = *plan.object;
    const KindTable& kinds = kind_table(family);
    for (const ElfRelocationSection& rs : object.relocation_sections()) {
        // A symbol used only from a section that is not loaded stays unreferenced, so it cannot
        // refuse the module for being undefined.
        if (plan.section_plan[rs.target] < 0) continue;
        for (uint32_t k = 0; k < rs.count; ++k) {
            const ElfRelocation e = rs.entry(k);
            const RelocationKind* kind = find_kind(kinds, e.type);
            // A type the family does not know still marks its symbol, since nothing says that it
            // does without one.
            if (kind != nullptr && !kind->uses_symbol) continue;
            ResolvedSymbol& s = plan.symbols[e.symbol];
            if (s.referenced) continue;
            s.referenced = true;
            s.first_section = rs.target;
            s.first_offset = e.offset;
        }
    }
}

// The definer noted here is what the last pass of resolve_symbols turns into a dependency.
void bind_to_target(ResolvedSymbol& r, const Definition& d) {
    r.state = ResolvedSymbol::defined;
    r.value = d.address;
    r.type = d.type;
    r.definer = d.owner;
}

}  // namespace

// Needs the sections placed, because symbol values are built from their addresses. The first pass
// classifies every symbol and gathers exports; duplicates and then undefined symbols are reported,
// COMMON symbols get their addresses, and dependencies are collected last. A failure leaves the
// plan partly filled.
Failure resolve_symbols(const Target& target, LoadPlan& plan) {
    const ElfObject& object = *plan.object;
    const auto& symbols = object.symbols();
    plan.symbols.assign(symbols.size(), ResolvedSymbol{});
    // At most one export per non-local symbol: reserved once, so the names
    // are not moved again as the list grows.
    plan.exports.reserve(static_cast<size_t>(std::count_if(
        symbols.begin(), symbols.end(), [](const ElfSymbol& s) { return s.binding != elf::stb_local; })));
    if (!symbols.empty()) plan.symbols[0].state = ResolvedSymbol::defined;  // the null symbol: 0
    mark_references(plan, *target.family);

    std::string duplicates;
    uint32_t duplicate_count = 0;
    std::vector<uint32_t> common;
    for (uint32_t i = 1; i < symbols.size(); ++i) {
        const ElfSymbol& s = symbols[i];
        ResolvedSymbol& r = plan.symbols[i];
        r.type = s.type;
        if (s.type == elf::stt_file) continue;
        if (s.type == elf::stt_tls && r.referenced)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED, plan.name + ": symbol " + symbol_label(object, i) +
                                                         " is thread-local (STT_TLS), which the loader does not support");
        const bool global = s.binding != elf::stb_local;
        // Local symbols are never looked up, so a local that happens to share a name with a
        // definition in the target keeps its own meaning.
        const Definition* existing = global ? target.symbols.find(s.name) : nullptr;

        // Being undefined is only recorded here. The second pass refuses it if a relocation uses
        // the symbol, and an undefined weak one is let through.
        if (s.section == elf::shn_undef) {
            if (existing != nullptr) bind_to_target(r, *existing);
            else r.state = s.binding == elf::stb_weak ? ResolvedSymbol::undefined_weak : ResolvedSymbol::undefined;
            continue;
        }
        if (s.section == elf::shn_common) {
            if (!global) {
                r.state = ResolvedSymbol::undefined;
                continue;
            }
            if (existing != nullptr) {
                bind_to_target(r, *existing);
                continue;
            }
            // The rounding of the COMMON layout below masks with the alignment minus 1, which
            // works only for powers of two.
            if (!is_power_of_two(s.value))
                return fail(QLX_MODLOAD_ERR_FORMAT, plan.name + ": COMMON symbol " + symbol_label(object, i) +
                                                        ": alignment (st_value) " + hex(s.value) +
                                                        " is not a power of two");
            common.push_back(i);
            continue;
        }
        // The absolute index is a reserved number and not a place in the section list, so it must
        // be told apart before it could index the plan's arrays.
        if (s.section != elf::shn_abs) {
            // The target holds its own copy of the group, so a global is bound to that copy. A
            // local has no counterpart there and is refused later, only if a relocation uses it.
            if (plan.dropped[s.section]) {
                if (existing != nullptr) bind_to_target(r, *existing);
                else r.state = ResolvedSymbol::in_dropped_group;
                continue;
            }
            const int32_t placed = plan.section_plan[s.section];
            if (placed < 0) {
                r.state = ResolvedSymbol::not_loaded;
                continue;
            }
            // In a relocatable object st_value is an offset into the section: a section at
            // 0x20000400 and a value of 0x10 give 0x20000410.
            r.value = plan.sections[placed].placed.address + s.value;
        } else {
            r.value = s.value;
        }
        r.state = ResolvedSymbol::defined;
        if (!global) continue;
        // Only two strong definitions clash. The loop goes on after one, so that the message can
        // name them all.
        if (existing != nullptr && existing->binding == elf::stb_global && s.binding == elf::stb_global) {
            ++duplicate_count;
            duplicates += (duplicates.empty() ? "" : "; ") + quoted(std::string(s.name)) + " is defined by " +
                          target.definer_name(existing->owner) + " and by module " + quoted(plan.name);
            continue;
        }
        // The module's own references move to the target's definition too, since the binding
        // replaces the value computed above.
        if (existing != nullptr && s.binding == elf::stb_weak) {
            bind_to_target(r, *existing);
            continue;
        }
        plan.exports.push_back({s.name, r.value, s.size, s.binding, s.type});
    }
    if (duplicate_count != 0)
        return fail(QLX_MODLOAD_ERR_DUPLICATE,
                    plan.name + ": " +
                        (duplicate_count == 1 ? std::string("a global defined twice: ")
                                              : std::to_string(duplicate_count) + " globals defined twice: ") +
                        duplicates);

    std::string undefined;
    uint32_t undefined_count = 0;
    for (uint32_t i = 1; i < symbols.size(); ++i) {
        const ResolvedSymbol& r = plan.symbols[i];
        // An undefined symbol that no loaded section refers to is ignored.
        if (!r.referenced || r.state != ResolvedSymbol::undefined) continue;
        ++undefined_count;
        undefined += (undefined.empty() ? "" : ", ") + symbol_label(object, i) + " (first referenced at " +
                     place_label(plan, r.first_section, r.first_offset) + ")";
    }
    if (undefined_count != 0)
        return fail(QLX_MODLOAD_ERR_UNDEFINED, plan.name + ": " + std::to_string(undefined_count) +
                                                   (undefined_count == 1 ? " undefined symbol: " : " undefined symbols: ") +
                                                   undefined);

    if (!common.empty()) {
        // Kept in 64 bits so that the total can pass 4 GiB and be caught instead of wrapping.
        uint64_t size = 0;
        uint32_t alignment = 1;
        plan.common_offset.assign(symbols.size(), 0);
        for (uint32_t i : common) {
            const ElfSymbol& s = symbols[i];
            // Rounds up to the symbol's alignment. After a symbol of 5 bytes, one aligned to 8
            // starts at (5 + 7) & ~7 = 8; if it is 8 bytes long, the total becomes 16.
            size = (size + s.value - 1) & ~uint64_t{s.value - 1};
            // Should the rounded size no longer fit 32 bits, this cast cuts it, but the check at
            // the end of the same pass then refuses the module.
            plan.common_offset[i] = static_cast<uint32_t>(size);
            size += s.size;
            // The block takes the largest alignment. As all are powers of two, it is a multiple of
            // each smaller one, so aligned offsets give aligned addresses.
            if (s.value > alignment) alignment = s.value;
            if (size > 0xffffffffull)
                return fail(QLX_MODLOAD_ERR_NO_SPACE, plan.name + ": the COMMON symbols need more than 4 GiB");
        }
        Failure f = place_common_block(plan, static_cast<uint32_t>(size), alignment);
        if (f.failed()) return f;
        // The address exists only once the block has been placed, which is why COMMON symbols are
        // exported here and not in the first pass.
        const uint32_t base = plan.sections[plan.common_block].placed.address;
        for (uint32_t i : common) {
            const ElfSymbol& s = symbols[i];
            ResolvedSymbol& r = plan.symbols[i];
            r.state = ResolvedSymbol::defined;
            r.value = base + plan.common_offset[i];
            r.type = elf::stt_object;
            plan.exports.push_back({s.name, r.value, s.size, s.binding, elf::stt_object});
        }
    }

    for (uint32_t i = 1; i < symbols.size(); ++i) {
        const ResolvedSymbol& r = plan.symbols[i];
        // Only a definer that module_by_id finds becomes a dependency, and only through a symbol
        // that a loaded section really uses.
        if (!r.referenced || r.definer == 0 || target.module_by_id(r.definer) == nullptr) continue;
        bool known = false;
        for (uint32_t d : plan.dependencies) known = known || d == r.definer;
        if (!known) plan.dependencies.push_back(r.definer);
    }
    return Failure::none();
}

// A section symbol is labelled with its section's name, as it usually has none of its own. Any
// other unnamed symbol is shown by its index, for example "symbol 7".
std::string symbol_label(const ElfObject& object, uint32_t index) {
    const ElfSymbol& s = object.symbols()[index];
    if (s.type == elf::stt_section && s.section < object.sections().size())
        return "section symbol " + quoted(std::string(object.sections()[s.section].name));
    if (s.name.empty()) return "symbol " + std::to_string(index);
    return quoted(std::string(s.name));
}

// Takes the object's section index, not the plan's. If the index is out of range or the name is
// empty, the number stands in for the name, so a message can always be built.
std::string place_label(const LoadPlan& plan, uint32_t section, uint32_t offset) {
    const auto& sections = plan.object->sections();
    const std::string name = section < sections.size() && !sections[section].name.empty()
                                 ? std::string(sections[section].name)
                                 : "section " + std::to_string(section);
    return name + "+" + hex(offset);
}

}  // namespace qlx_modload
