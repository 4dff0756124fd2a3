// The families the loader knows. A new family is one file defining its
// table and one line here.
#include "family.h"

namespace qlx_modload {

extern const Family arm_family;
extern const Family riscv_family;

namespace {
const Family* const families[] = {&arm_family, &riscv_family};
}

const Family* find_family(uint16_t machine) {
    for (const Family* f : families)
        if (f->machine == machine) return f;
    return nullptr;
}

const RelocationKind* find_kind(const Family& family, uint32_t type) {
    // The tables are short and a load looks each type up once per
    // relocation section run (the relocator keeps the last kind).
    for (size_t i = 0; i < family.kind_count; ++i)
        if (family.kinds[i].type == type) return &family.kinds[i];
    return nullptr;
}

std::string relocation_type_name(const Family& family, uint32_t type) {
    const char* name = family.type_name(type);
    if (name != nullptr) return name;
    return "relocation type " + std::to_string(type);
}

}  // namespace qlx_modload
