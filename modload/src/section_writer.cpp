// Hands a planned module's bytes to the caller's writer. Runs only once
// everything has been computed; bss goes out as zeros from one fixed block,
// so a large bss costs no host memory.
#include <memory>

#include "load_plan.h"

namespace qlx_modload {

namespace {

constexpr uint32_t zero_block_size = 4096;
const uint8_t zero_block[zero_block_size] = {};

Failure writer_refused(const LoadPlan& plan, const PlacedSection& s, uint32_t address, uint32_t length,
                       int32_t answer) {
    return fail(QLX_MODLOAD_ERR_WRITE, plan.name + ": the writer answered " + std::to_string(answer) +
                                           " for section " + std::string(s.name) + " at " + hex(address) + " (" +
                                           std::to_string(length) +
                                           " bytes): the module is not loaded; target memory may hold part of it");
}

}  // namespace

Failure write_sections(const LoadPlan& plan, qlx_modload_writer writer, void* context) {
    for (const PlannedSection& p : plan.sections) {
        const PlacedSection& s = p.placed;
        if (s.size == 0) continue;
        if (!p.nobits) {
            const int32_t answer = writer(context, s.address, p.bytes, s.size);
            if (answer != 0) return writer_refused(plan, s, s.address, s.size, answer);
            continue;
        }
        for (uint32_t done = 0; done < s.size;) {
            const uint32_t length = s.size - done < zero_block_size ? s.size - done : zero_block_size;
            const int32_t answer = writer(context, s.address + done, zero_block, length);
            if (answer != 0) return writer_refused(plan, s, s.address + done, length, answer);
            done += length;
        }
    }
    return Failure::none();
}

void commit_plan(Target& target, LoadPlan& plan) {
    auto module = std::make_unique<Module>();
    Module& m = *module;
    m.id = target.next_id++;
    m.name = plan.name;
    size_t name_bytes = 0;
    for (const PlannedSection& p : plan.sections) name_bytes += p.placed.name.size();
    for (const ExportedSymbol& g : plan.exports) name_bytes += g.name.size();
    // The plan's names are views into the file, which the caller keeps only
    // for the call.
    m.names.reserve(name_bytes, plan.sections.size() + plan.exports.size());
    m.sections.reserve(plan.sections.size());
    for (PlannedSection& p : plan.sections) {
        m.sections.push_back(p.placed);
        m.sections.back().name = m.names.keep(p.placed.name);
    }
    m.globals = std::move(plan.exports);
    for (ExportedSymbol& g : m.globals) g.name = m.names.keep(g.name);
    m.dependencies = std::move(plan.dependencies);
    m.relocations = std::move(plan.tallies);
    m.groups = std::move(plan.new_groups);
    // The index refers into the module's pool: room for both first, so
    // that no add can fail once the module is in the list.
    target.symbols.reserve_more(m.globals.size());
    target.modules.reserve(target.modules.size() + 1);
    target.regions = std::move(plan.regions);
    for (const std::string& g : m.groups) target.groups.emplace(g, m.id);
    target.modules.push_back(std::move(module));
    for (const ExportedSymbol& g : m.globals)
        target.symbols.add(g.name, Definition{m.id, g.address, g.size, g.binding, g.type});
}

}  // namespace qlx_modload
