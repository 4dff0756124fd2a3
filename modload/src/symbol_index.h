// Every global and weak definition in the target by name. Where a name has
// several, the one a new reference binds to is the first global, else the
// first weak in the order they were added: the rule of a static link that
// lists what is already in the target before the new object.
//
// The index keeps views of the names, not copies: each definer's names live
// in its own pool (name_pool.h) for as long as it is in the target, and a
// look-up hashes the view it is given, allocating nothing.
#ifndef QLX_MODLOAD_SYMBOL_INDEX_H
#define QLX_MODLOAD_SYMBOL_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string_view>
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
    // Adds a definition of name; name must stay valid until its owner is
    // removed.
    void add(std::string_view name, const Definition& definition);
    // Room for count more definitions: the next count adds allocate nothing
    // and cannot fail.
    void reserve_more(size_t count);
    // Removes owner's definition of name (the owner's names are still valid).
    void remove(uint32_t owner, std::string_view name);
    // The definition a reference binds to, or null.
    const Definition* find(std::string_view name) const;

private:
    static constexpr uint32_t end_of_chain = 0xffffffffu;
    // A slot of the open-addressed table, 8 bytes so that the table stays
    // small beside the object: first is the name's first definition in
    // entries_, whose view is the name compared. An empty slot ends a probe;
    // a vacated one (its name's definitions all removed) does not.
    static constexpr uint32_t empty_slot = 0xffffffffu;
    static constexpr uint32_t vacated_slot = 0xfffffffeu;
    struct Slot {
        uint32_t hash = 0;
        uint32_t first = empty_slot;
    };
    // One definition, chained to the next of the same name in the order added.
    struct Entry {
        Definition definition;
        std::string_view name;  // in the owner's pool
        uint32_t next = end_of_chain;
    };

    static uint32_t hash_of(std::string_view name);
    // The used slot of name, or null.
    const Slot* slot_of(std::string_view name, uint32_t hash) const;
    // Rebuilds the table with room for at least count names, dropping vacated slots.
    void rehash(size_t count);
    uint32_t new_entry(std::string_view name, const Definition& definition);

    std::vector<Slot> slots_;  // a power of two in size, at most half taken
    std::vector<Entry> entries_;
    uint32_t free_entries_ = end_of_chain;  // a chain of removed entries to reuse
    size_t names_ = 0;                      // used slots
    size_t taken_ = 0;                      // used and vacated slots
};

}  // namespace qlx_modload

#endif
