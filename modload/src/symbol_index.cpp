/*
 * Resolves names to definitions through an open-addressed hash table probed linearly. A used slot
 * leads to a chain of entries, linked by index rather than pointer so that growth of the entry
 * vector breaks no link. Adding appends at a chain's tail, look-up starts at its head, and removal
 * hands entries to a free chain that later additions draw from before the vector grows. Growth is
 * decided on taken_, so vacated slots count towards the limit until a rebuild drops them.
 */
#include "symbol_index.h"

#include "elf_format.h"

namespace qlx_modload {

uint32_t SymbolIndex::hash_of(std::string_view name) {
    // FNV-1a: symbol names are short, and this costs a few instructions a byte.
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and
        // hash differently.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

const SymbolIndex::Slot* SymbolIndex::slot_of(std::string_view name, uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    // At most half the slots are taken, so every probe meets an empty one.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.first == empty_slot) return nullptr;
        if (s.first != vacated_slot && s.hash == hash && entries_[s.first].name == name) return &s;
    }
}

void SymbolIndex::rehash(size_t count) {
    // At most half full afterwards; growth by one name at a time still
    // doubles the table, as the size is a power of two.
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(size, Slot{});
    const size_t mask = size - 1;
    for (const Slot& s : old) {
        if (s.first == empty_slot || s.first == vacated_slot) continue;
        size_t i = s.hash & mask;
        while (slots_[i].first != empty_slot) i = (i + 1) & mask;
        slots_[i] = s;
    }
    taken_ = names_;
}

void SymbolIndex::reserve_more(size_t count) {
    if ((taken_ + count) * 2 > slots_.size()) rehash(names_ + count);
    const size_t wanted = entries_.size() + count;
    // At least doubling keeps a series of small reservations from moving the entries every time.
    if (wanted > entries_.capacity()) entries_.reserve(wanted > 2 * entries_.capacity() ? wanted : 2 * entries_.capacity());
}

uint32_t SymbolIndex::new_entry(std::string_view name, const Definition& definition) {
    if (free_entries_ != end_of_chain) {
        const uint32_t index = free_entries_;
        free_entries_ = entries_[index].next;
        entries_[index] = Entry{definition, name, end_of_chain};
        return index;
    }
    entries_.push_back(Entry{definition, name, end_of_chain});
    return static_cast<uint32_t>(entries_.size() - 1);
}

void SymbolIndex::add(std::string_view name, const Definition& definition) {
    // With 16 slots and 8 taken, 18 exceeds 16. If all 8 are live, rehash(9) gives 32 slots; if 3
    // are vacated, rehash(6) keeps 16 and just clears them.
    if ((taken_ + 1) * 2 > slots_.size()) rehash(names_ + 1);
    const uint32_t hash = hash_of(name);
    const size_t mask = slots_.size() - 1;
    Slot* vacated = nullptr;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.first == vacated_slot) {
            // Only remembered for now: the name may still sit further along the probe, and filling
            // this slot at once would give it two.
            if (vacated == nullptr) vacated = &s;
            continue;
        }
        if (s.first == empty_slot) {
            Slot& into = vacated != nullptr ? *vacated : s;
            if (vacated == nullptr) ++taken_;
            into = Slot{hash, new_entry(name, definition)};
            ++names_;
            return;
        }
        if (s.hash != hash || entries_[s.first].name != name) continue;
        const uint32_t added = new_entry(name, definition);
        // Appending at the tail keeps the order of adding, on which find relies.
        uint32_t last = s.first;
        while (entries_[last].next != end_of_chain) last = entries_[last].next;
        entries_[last].next = added;
        return;
    }
}

void SymbolIndex::remove(uint32_t owner, std::string_view name) {
    Slot* slot = const_cast<Slot*>(slot_of(name, hash_of(name)));
    if (slot == nullptr) return;
    uint32_t* link = &slot->first;
    while (*link != end_of_chain) {
        Entry& e = entries_[*link];
        if (e.definition.owner != owner) {
            link = &e.next;
            continue;
        }
        // The link takes over the following entry, so the loop goes on without advancing and
        // removes further definitions by the same owner.
        const uint32_t removed = *link;
        *link = e.next;
        e.name = std::string_view();
        e.next = free_entries_;
        free_entries_ = removed;
    }
    // What is left is compared by its first definition's name, which lies
    // in a pool still in the target.
    if (slot->first == end_of_chain) {
        // taken_ stays as it is, since a vacated slot still lengthens probes.
        slot->first = vacated_slot;
        --names_;
    }
}

const Definition* SymbolIndex::find(std::string_view name) const {
    const Slot* slot = slot_of(name, hash_of(name));
    if (slot == nullptr) return nullptr;
    for (uint32_t e = slot->first; e != end_of_chain; e = entries_[e].next)
        if (entries_[e].definition.binding == elf::stb_global) return &entries_[e].definition;
    return &entries_[slot->first].definition;
}

}  // namespace qlx_modload
