// Every global and weak definition in the target by name. Where a name has
// several, the one a new reference binds to is the first global, else the
// first weak in the order they were added: the rule of a static link that
// lists what is already in the target before the new object.
#ifndef QLX_MODLOAD_SYMBOL_INDEX_H
#define QLX_MODLOAD_SYMBOL_INDEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qlx_modload {

struct Definition {
    uint32_t owner = 0;    // a base image's or a module's id
    uint32_t address = 0;  // bit 0 set for a Thumb function, as in a symbol table
    uint32_t size = 0;
    uint8_t binding = 0;
    uint8_t type = 0;
};

class SymbolIndex {
public:
    void add(const std::string& name, const Definition& definition);
    // Removes every definition of owner.
    void remove_owner(uint32_t owner, const std::vector<std::string>& names);
    // The definition a reference binds to, or null.
    const Definition* find(std::string_view name) const;

private:
    std::unordered_map<std::string, std::vector<Definition>> by_name_;
};

}  // namespace qlx_modload

#endif
