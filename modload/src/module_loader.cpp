/*
 * Loads a module by building a LoadPlan in stages and unloads one by undoing what it added to the
 * target. A load reads and checks the object, then drops duplicate groups, places sections,
 * resolves symbols, relocates and writes. Each stage uses the results of those before it, and the
 * first failure skips the rest. The target's own records change only in commit_plan, after the
 * writer has succeeded.
 */
#include "module_loader.h"

#include <algorithm>

#include "elf_format.h"
#include "load_plan.h"

namespace qlx_modload {

Failure load_module(Target& target, const std::string& name, const uint8_t* bytes, size_t size,
                    qlx_modload_writer writer, void* context, uint8_t* writable) {
    for (const auto& m : target.modules)
        if (m->name == name)
            return fail(QLX_MODLOAD_ERR_DUPLICATE, "a module named " + quoted(name) + " is already loaded");
    ElfObject object;
    Failure f = object.read(name, bytes, size, ElfKind::relocatable, target.family->machine);
    if (f.failed()) return f;
    const std::string flags = target.family->check_flags(object.flags(), target.elf_flags, target.elf_flags_known);
    if (!flags.empty()) return fail(QLX_MODLOAD_ERR_FORMAT, name + ": " + flags);

    LoadPlan plan;
    plan.name = name;
    plan.object = &object;
    // When null, plan_layout makes a copy of the section bytes for relocation.
    plan.writable_file = writable;
    plan.features = target.family->features(object);
    select_groups(target, plan);
    f = plan_layout(target, plan);
    if (!f.failed()) f = resolve_symbols(target, plan);
    if (!f.failed()) f = apply_relocations(target, plan);
    if (!f.failed()) f = write_sections(plan, writer, context);
    if (f.failed()) return f;
    // Runs while object is still alive, since the plan points to it.
    commit_plan(target, plan);
    return Failure::none();
}

Failure unload_module(Target& target, const std::string& name) {
    auto it = std::find_if(target.modules.begin(), target.modules.end(),
                           [&](const std::unique_ptr<Module>& m) { return m->name == name; });
    if (it == target.modules.end()) return fail(QLX_MODLOAD_ERR_NOT_FOUND, "no module named " + quoted(name) + " is loaded");
    std::string users;
    uint32_t user_count = 0;
    const Module& module = **it;
    // Collects every dependent module before refusing, so that one message names them all.
    for (const auto& m : target.modules) {
        if (std::find(m->dependencies.begin(), m->dependencies.end(), module.id) == m->dependencies.end()) continue;
        users += (users.empty() ? "" : ", ") + quoted(m->name);
        ++user_count;
    }
    if (user_count != 0)
        return fail(QLX_MODLOAD_ERR_IN_USE, "cannot unload module " + quoted(name) + ": " +
                                                (user_count == 1 ? "module " : "modules ") + users +
                                                (user_count == 1 ? " uses it" : " use it") +
                                                " (unload those first)");
    // The module is erased last: these loops read its lists, and the names it owns serve as keys
    // in the symbol index. With its group signatures gone, a later module with the same COMDAT
    // group keeps its own copy.
    for (const PlacedSection& s : module.sections) target.regions.release(s.region, s.address, s.size);
    for (const ExportedSymbol& g : module.globals) target.symbols.remove(module.id, g.name);
    for (const std::string& g : module.groups) target.groups.erase(g);
    target.modules.erase(it);
    return Failure::none();
}

}  // namespace qlx_modload
