// The families the loader knows. A new family is one file defining its
// table and one line here.
#include "family.h"

#include <array>
#include <vector>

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

namespace {

// Types are 8 bits in ELF32's r_info: one slot per type and family, filled
// once (a thread-safe static), so the relocator's look-up is one load.
struct KindIndex {
    const Family* family;
    KindTable kinds;
};

std::vector<KindIndex> build_indexes() {
    std::vector<KindIndex> indexes;
    for (const Family* f : families) {
        KindIndex index{f, {}};
        for (size_t i = 0; i < f->kind_count; ++i)
            if (f->kinds[i].type < index.kinds.size()) index.kinds[f->kinds[i].type] = &f->kinds[i];
        indexes.push_back(index);
    }
    return indexes;
}

}  // namespace

const KindTable& kind_table(const Family& family) {
    static const std::vector<KindIndex> indexes = build_indexes();
    for (const KindIndex& index : indexes)
        if (index.family == &family) return index.kinds;
    // Every family is in the table above; a caller's own Family (a test's)
    // gets an empty table rather than another family's kinds.
    static const KindTable none{};
    return none;
}

const RelocationKind* find_kind(const Family& family, uint32_t type) { return find_kind(kind_table(family), type); }

std::string relocation_type_name(const Family& family, uint32_t type) {
    const char* name = family.type_name(type);
    if (name != nullptr) return name;
    return "relocation type " + std::to_string(type);
}

}  // namespace qlx_modload
