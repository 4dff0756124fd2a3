// The hash and bucket computation are part of what the tables' owners rely
// on (which bucket an entry lands in decides walk order), so they are kept
// exactly: bytes added as signed 8-bit values, top bits of the product.
#include "api/hash_table.h"

#include <cstring>

namespace QZ_VRN {

uint32_t hash_string(const char* key, uint32_t* length) {
    uint32_t value = 0;
    uint32_t count = 0;
    for (const char* p = key; *p; ++p, ++count)
        value = (value << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    if (length) *length = count;
    return value;
}

uint32_t hash_bucket(const HashTable* table, uint32_t value) {
    uint32_t product = value * HASH_MULTIPLIER;
    // A shift of 32 (a table of one bucket) is undefined in C++; it means bucket 0.
    return table->shift >= 32 ? 0u : product >> table->shift;
}

void hash_init(HashTable* table, uint32_t bits) {
    table->shift = 32 - bits;
    HashEntry** buckets = table->buckets;
    for (uint32_t i = 0; i < (1u << bits); ++i) buckets[i] = nullptr;
}

HashEntry* hash_find(HashTable* table, const char* key, uint32_t tag) {
    uint32_t length = 0;
    uint32_t bucket = hash_bucket(table, hash_string(key, &length));
    for (HashEntry* entry = table->buckets[bucket]; entry; entry = entry->next) {
        if (entry->length == length && entry->tag == tag &&
            std::memcmp(entry->key, key, length) == 0)
            return entry;
    }
    return nullptr;
}

void hash_insert(HashTable* table, HashEntry* entry, const char* key, uint32_t tag) {
    uint32_t length = 0;
    uint32_t bucket = hash_bucket(table, hash_string(key, &length));
    entry->key = key;
    entry->tag = tag;
    entry->length = length;
    entry->next = table->buckets[bucket];
    table->buckets[bucket] = entry;
}

bool hash_remove(HashTable* table, HashEntry* entry) {
    HashEntry** link = &table->buckets[hash_bucket(table, hash_string(entry->key, nullptr))];
    for (; *link; link = &(*link)->next) {
        if (*link != entry) continue;
        *link = entry->next;
        return true;
    }
    return false;
}

uint32_t hash_walk(HashTable* table, HashWalkCallback callback, uint32_t argument) {
    uint32_t bucket_count = table->shift >= 32 ? 1u : 1u << (32 - table->shift);
    for (uint32_t bucket = 0; bucket < bucket_count; ++bucket) {
        HashEntry* predecessor = nullptr;
        HashEntry* entry = table->buckets[bucket];
        while (entry) {
            // Read before the callback: an unlinking callback may free the entry.
            HashEntry* next = entry->next;
            uint32_t result = callback(entry, argument);
            if (result & HASH_WALK_UNLINK) {
                if (predecessor) predecessor->next = next;
                else table->buckets[bucket] = next;
            } else {
                predecessor = entry;
            }
            if (result & HASH_WALK_STOP) return result;
            entry = next;
        }
    }
    return 0;
}

}  // namespace QZ_VRN
