#include "symbol_index.h"

#include <algorithm>

#include "elf_format.h"

namespace qlx_modload {

void SymbolIndex::add(const std::string& name, const Definition& definition) {
    by_name_[name].push_back(definition);
}

void SymbolIndex::remove_owner(uint32_t owner, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        auto it = by_name_.find(name);
        if (it == by_name_.end()) continue;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [owner](const Definition& d) { return d.owner == owner; }),
                   list.end());
        if (list.empty()) by_name_.erase(it);
    }
}

const Definition* SymbolIndex::find(std::string_view name) const {
    // C++17's unordered_map has no lookup by string_view; names are short.
    auto it = by_name_.find(std::string(name));
    if (it == by_name_.end() || it->second.empty()) return nullptr;
    for (const Definition& d : it->second)
        if (d.binding == elf::stb_global) return &d;
    return &it->second.front();
}

}  // namespace qlx_modload
