/*
 * Finds modules by id and words an owner's name for messages, searching base images before modules
 * and falling back to a fixed phrase.
 */
#include "target.h"

namespace qlx_modload {

const Module* Target::module_by_id(uint32_t id) const {
    for (const auto& m : modules)
        if (m->id == id) return m.get();
    return nullptr;
}

std::string Target::definer_name(uint32_t id) const {
    for (const BaseImage& b : bases)
        if (b.id == id) return "base image " + quoted(b.name);
    if (const Module* m = module_by_id(id)) return "module " + quoted(m->name);
    return "an unloaded module";
}

}  // namespace qlx_modload
