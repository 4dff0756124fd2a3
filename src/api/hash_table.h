// A small chained hash table of intrusive entries keyed by text and tag.
// It never allocates; the owner provides the table's storage and entries.
#ifndef QLX_HASH_TABLE_H
#define QLX_HASH_TABLE_H

#include <cstdint>

namespace QZ_VRN {

const uint32_t HASH_MULTIPLIER = 0x4E67C98C;
const uint32_t HASH_WALK_UNLINK = 1;
const uint32_t HASH_WALK_STOP = 2;

struct HashEntry {
    HashEntry* next;
    const char* key;  // not copied; the owner keeps it alive
    uint32_t tag;
    uint32_t length;  // set by hash_insert
};

// shift followed by 2^bits bucket heads; declare with HashTableStorage<bits>.
struct HashTable {
    uint32_t shift;
    HashEntry* buckets[1];
};

template <unsigned Bits>
struct HashTableStorage {
    uint32_t shift;
    HashEntry* buckets[1u << Bits];
    HashTable* table() { return reinterpret_cast<HashTable*>(this); }
};

typedef uint32_t (*HashWalkCallback)(HashEntry* entry, uint32_t argument);

// Value and length of a key (bytes added as signed 8-bit numbers).
uint32_t hash_string(const char* key, uint32_t* length);
uint32_t hash_bucket(const HashTable* table, uint32_t value);
void hash_init(HashTable* table, uint32_t bits);
HashEntry* hash_find(HashTable* table, const char* key, uint32_t tag);
// Puts the entry at the front of its bucket; no duplicate check.
void hash_insert(HashTable* table, HashEntry* entry, const char* key, uint32_t tag);
// Takes the entry out of its bucket's chain; false when it is not there.
bool hash_remove(HashTable* table, HashEntry* entry);
// Visits buckets in order, each chain from its head; see HASH_WALK_*.
uint32_t hash_walk(HashTable* table, HashWalkCallback callback, uint32_t argument);

}  // namespace QZ_VRN

#endif
