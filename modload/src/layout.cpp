// Section groups and placement. A section goes to the first region, in the
// order the caller gave them, that has its permissions and room: code to
// EXECUTE, writable data to WRITE, read-only data to a region without WRITE
// if one has room, else to any readable one.
#include <cstring>

#include "elf_format.h"
#include "load_plan.h"

namespace qlx_modload {

namespace {

// Only SHF_ALLOC sections take target memory. Tables the loader itself reads, such as symbols and
// relocations, stay out even when a file marks them allocated.
bool is_loaded_kind(const ElfSection& s) {
    if ((s.flags & elf::shf_alloc) == 0) return false;
    return s.type != elf::sht_null && s.type != elf::sht_group && s.type != elf::sht_rel && s.type != elf::sht_rela &&
           s.type != elf::sht_symtab && s.type != elf::sht_strtab;
}

std::string permissions_text(uint32_t flags) {
    if (flags & elf::shf_execinstr) return (flags & elf::shf_write) ? "EXECUTE and WRITE" : "EXECUTE";
    if (flags & elf::shf_write) return "WRITE";
    return "READ";
}

// Tests permissions only, never room. A section both writable and executable needs a region with
// both permissions. prefer_read_only matters just for sections that are neither.
bool region_fits_kind(const qlx_modload_region& r, uint32_t flags, bool prefer_read_only) {
    if ((flags & elf::shf_execinstr) && !(r.permissions & QLX_MODLOAD_EXECUTE)) return false;
    if ((flags & elf::shf_write) && !(r.permissions & QLX_MODLOAD_WRITE)) return false;
    if (!(flags & (elf::shf_execinstr | elf::shf_write))) {
        if (!(r.permissions & QLX_MODLOAD_READ)) return false;
        if (prefer_read_only && (r.permissions & QLX_MODLOAD_WRITE)) return false;
    }
    return true;
}

Failure place(const LoadPlan& plan, RegionAllocator& regions, PlacedSection& s) {
    const bool read_only = !(s.flags & (elf::shf_execinstr | elf::shf_write));
    // Read-only data gets two passes: pass 0 skips writable regions, pass 1 takes any readable
    // one. Code and writable data start at pass 1, as the preference does not touch them.
    for (int pass = read_only ? 0 : 1; pass < 2; ++pass) {
        for (size_t i = 0; i < regions.region_count(); ++i) {
            if (!region_fits_kind(regions.region(i), s.flags, pass == 0)) continue;
            if (regions.allocate(i, s.size, s.alignment, &s.address)) {
                s.region = i;
                return Failure::none();
            }
        }
    }
    std::string text = plan.name + ": no region has room for section " + std::string(s.name) + " (" + hex(s.size) +
                       " bytes, aligned to " + std::to_string(s.alignment) + ", needs " +
                       permissions_text(s.flags) + ")";
    // The listed free sizes already count this module's earlier sections as taken. One may exceed
    // the section's size and still not fit because of alignment: 0x100 bytes aligned to 0x100 do
    // not fit in 0x1080 to 0x11f0, since 0x1100 + 0x100 passes the end.
    std::string candidates;
    for (size_t i = 0; i < regions.region_count(); ++i) {
        if (!region_fits_kind(regions.region(i), s.flags, false)) continue;
        candidates += (candidates.empty() ? "" : ", ") + hex(regions.region(i).address) + " (largest free " +
                      hex(regions.largest_free(i)) + " bytes)";
    }
    text += candidates.empty() ? ": the target has no region with those permissions"
                               : "; regions with those permissions: " + candidates;
    return fail(QLX_MODLOAD_ERR_NO_SPACE, text);
}

// The sections lie apart in the file (the reader refuses overlaps), so
// relocating them where they are touches nothing else the load reads, and a
// copy of them all is no larger than the file.
void attach_working_bytes(LoadPlan& plan) {
    const auto& sections = plan.object->sections();
    // writable_file must be the same buffer the object was read from, because file offsets are
    // applied to it directly.
    if (plan.writable_file != nullptr) {
        for (PlannedSection& p : plan.sections)
            if (!p.nobits) p.bytes = plan.writable_file + sections[p.elf_index].offset;
        return;
    }
    size_t total = 0;
    for (const PlannedSection& p : plan.sections)
        if (!p.nobits) total += p.placed.size;
    // A module with only bss needs no block, and its sections keep null bytes.
    if (total == 0) return;
    plan.section_bytes.reset(new uint8_t[total]);
    uint8_t* next = plan.section_bytes.get();
    // Copies are packed end to end in plan order without padding, so p.bytes need not have the
    // section's alignment.
    for (PlannedSection& p : plan.sections) {
        if (p.nobits) continue;
        std::memcpy(next, sections[p.elf_index].bytes, p.placed.size);
        p.bytes = next;
        next += p.placed.size;
    }
}

}  // namespace

// Must run before plan_layout, which indexes plan.dropped for each section. The first group with a
// signature wins, whether it came from an earlier module or from earlier in this object.
void select_groups(const Target& target, LoadPlan& plan) {
    const ElfObject& object = *plan.object;
    plan.dropped.assign(object.sections().size(), false);
    for (const ElfGroup& g : object.groups()) {
        // Members of a group that is not COMDAT load like ordinary sections.
        if (!g.comdat) continue;
        const std::string signature(g.signature);
        bool seen = target.groups.count(signature) != 0;
        // new_groups is searched too, so a signature repeated inside one object keeps only its
        // first group.
        for (const std::string& s : plan.new_groups) seen = seen || s == signature;
        if (!seen) {
            plan.new_groups.push_back(signature);
            continue;
        }
        plan.dropped[g.index] = true;
        for (uint32_t member : g.members) plan.dropped[member] = true;
    }
}

// Sections are placed in file order, so an earlier one gets first choice of space. A refusal part
// way costs the target nothing, because space is taken from the plan's own copy of the regions.
Failure plan_layout(const Target& target, LoadPlan& plan) {
    const ElfObject& object = *plan.object;
    plan.regions = target.regions;
    // -1 stays for sections that get no place: tables, dropped group members and those without
    // SHF_ALLOC.
    plan.section_plan.assign(object.sections().size(), -1);
    plan.sections.reserve(object.sections().size());  // section 0 never loads: room for COMMON
    for (uint32_t i = 1; i < object.sections().size(); ++i) {
        const ElfSection& s = object.sections()[i];
        if (!is_loaded_kind(s) || plan.dropped[i]) continue;
        if (s.flags & elf::shf_tls)
            return fail(QLX_MODLOAD_ERR_UNSUPPORTED,
                        plan.name + ": " + object.section_label(i) +
                            " holds thread-local data (SHF_TLS), which the loader does not support");
        // The sum is done in 64 bits, where it cannot wrap. Size 0xfffffff0 with alignment 0x20
        // gives 0x100000010 and is refused; with alignment 0x10 it gives exactly 2^32 and goes on
        // to placement.
        if (uint64_t{s.size} + s.alignment > 0x100000000ull)
            return fail(QLX_MODLOAD_ERR_NO_SPACE, plan.name + ": " + object.section_label(i) + " (sh_size " +
                                                      hex(s.size) + ") is larger than the address space");
        PlannedSection p;
        p.elf_index = i;
        p.nobits = s.type == elf::sht_nobits || s.bytes == nullptr;
        p.placed.name = s.name;
        p.placed.size = s.size;
        p.placed.alignment = s.alignment;
        p.placed.type = s.type;
        p.placed.flags = s.flags;
        Failure f = place(plan, plan.regions, p.placed);
        if (f.failed()) return f;
        // Taken before the push, the current count is the index the new entry will have.
        plan.section_plan[i] = static_cast<int32_t>(plan.sections.size());
        plan.sections.push_back(std::move(p));
    }
    // Waits until all sections are placed, since the size of the copy is the sum of theirs.
    attach_working_bytes(plan);
    return Failure::none();
}

// Call after plan_layout, which resets plan.regions and would forget the space taken here. The
// block is found through common_block, not section_plan, as it has no ELF index.
Failure place_common_block(LoadPlan& plan, uint32_t size, uint32_t alignment) {
    PlannedSection p;
    p.nobits = true;
    p.placed.name = "COMMON";
    p.placed.size = size;
    p.placed.alignment = alignment;
    p.placed.type = elf::sht_nobits;
    p.placed.flags = elf::shf_alloc | elf::shf_write;
    Failure f = place(plan, plan.regions, p.placed);
    if (f.failed()) return f;
    plan.common_block = static_cast<int32_t>(plan.sections.size());
    plan.sections.push_back(std::move(p));
    return Failure::none();
}

}  // namespace qlx_modload
