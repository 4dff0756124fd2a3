/*
 * Checks an intrusive hash table: hashing and bucket choice, lookup by key text and tag, chain
 * order, walks with a callback, and removal. Entries embed the table's header, so the table links
 * the tests' own objects and the callbacks cast back to reach an id. A callback's return value
 * decides whether its entry is unlinked and whether the walk goes on. Two callbacks append to one
 * global vector, so a test that compares the visiting order clears it before the walk. A table has
 * to go through hash_init before any other use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/hash_table.h"

using namespace QZ_VRN;

namespace {

// The header must stay the first member: the callbacks cast a HashEntry pointer straight to Named,
// which works only while both share one address.
struct Named {
    HashEntry header;
    int id;
};

// No entry is needed, because the bucket depends only on the key's hash and the bit count given to
// hash_init: 4 bits make 16 buckets, 3 bits make 8.
uint32_t bucket_of(unsigned bits, const char* key) {
    HashTableStorage<4> storage;  // large enough for 3 and 4 bits
    hash_init(storage.table(), bits);
    return hash_bucket(storage.table(), hash_string(key, nullptr));
}

std::vector<int> visited;
// Hands the walk's argument back as the verdict, so the caller picks the behaviour: 0 goes on to
// the end, HASH_WALK_STOP ends the walk after the first entry.
uint32_t record(HashEntry* entry, uint32_t argument) {
    visited.push_back(reinterpret_cast<Named*>(entry)->id);
    return argument;
}
uint32_t unlink_all(HashEntry*, uint32_t) { return HASH_WALK_UNLINK; }
// The argument is the id to look for. Entries before it are recorded and kept; the match returns
// both flags, so nothing after it is recorded.
uint32_t unlink_and_stop_at(HashEntry* entry, uint32_t id) {
    visited.push_back(reinterpret_cast<Named*>(entry)->id);
    return reinterpret_cast<Named*>(entry)->id == static_cast<int>(id)
               ? HASH_WALK_UNLINK | HASH_WALK_STOP
               : 0;
}
// Without the stop flag the walk runs to its end, so hash_walk returns 0 even though an entry was
// unlinked.
uint32_t unlink_id(HashEntry* entry, uint32_t id) {
    return reinterpret_cast<Named*>(entry)->id == static_cast<int>(id) ? HASH_WALK_UNLINK : 0;
}

}  // namespace

TEST(HashTable, ValuesAndBuckets) {
    // A character goes in after a shift of four bits: "abc" gives 0x61, 0x672, then 0x6783. The
    // bucket is the top bits of the value times HASH_MULTIPLIER: 0xE13376A4 begins with binary
    // 1110, so bucket 14 of 16, and with 111, so 7 of 8. The byte 0xE9 is taken as a signed char,
    // hence 0xFFFFFFE9.
    struct Case {
        const char* key;
        uint32_t value;
        uint32_t length;
        uint32_t bucket16;
        uint32_t bucket8;
    } cases[] = {
        {"abc", 0x6783, 3, 14, 7},
        {"", 0, 0, 0, 0},
        {"\xE9", 0xFFFFFFE9, 1, 15, 7},
        {"a", 0x61, 1, (0x61u * HASH_MULTIPLIER) >> 28, (0x61u * HASH_MULTIPLIER) >> 29},
    };
    for (const Case& c : cases) {
        // Starts at a length no row expects, so one that is never written shows up, even for the
        // empty key.
        uint32_t length = 99;
        EXPECT_EQ(hash_string(c.key, &length), c.value) << c.key;
        EXPECT_EQ(length, c.length) << c.key;
        EXPECT_EQ(bucket_of(4, c.key), c.bucket16) << c.key;
        EXPECT_EQ(bucket_of(3, c.key), c.bucket8) << c.key;
    }
    EXPECT_EQ(0x6783u * HASH_MULTIPLIER, 0xE13376A4u);
    // Eight characters shift the first one out completely.
    EXPECT_EQ(hash_string("abcdefghi", nullptr), hash_string("Xbcdefghi", nullptr));
}

TEST(HashTable, FindsByTextAndTag) {
    HashTableStorage<4> storage;
    HashTable* table = storage.table();
    hash_init(table, 4);
    EXPECT_EQ(hash_find(table, "abc", 0), nullptr);

    Named a{{}, 1}, a_tagged{{}, 2}, empty{{}, 3}, longer{{}, 4};
    hash_insert(table, &a.header, "abc", 0);
    // The tag plays no part in choosing the bucket, so this entry shares bucket 14 with the
    // untagged one.
    hash_insert(table, &a_tagged.header, "abc", 7);
    hash_insert(table, &empty.header, "", 0);
    hash_insert(table, &longer.header, "abcd", 0);
    EXPECT_EQ(a.header.length, 3u);
    EXPECT_EQ(storage.buckets[14], &a_tagged.header) << "insertion goes to the front of bucket 14";

    // The tagged entry is at the head now, so the lookup has to pass it although its text matches.
    EXPECT_EQ(hash_find(table, "abc", 0), &a.header);
    EXPECT_EQ(hash_find(table, "abc", 7), &a_tagged.header);
    EXPECT_EQ(hash_find(table, "abc", 1), nullptr);
    EXPECT_EQ(hash_find(table, "", 0), &empty.header);
    EXPECT_EQ(hash_find(table, "", 7), nullptr);
    EXPECT_EQ(hash_find(table, "abcd", 0), &longer.header);
    EXPECT_EQ(hash_find(table, "ab", 0), nullptr);
    // The key is compared, not its pointer.
    std::string copy = "abc";
    EXPECT_EQ(hash_find(table, copy.c_str(), 0), &a.header);
}

TEST(HashTable, NewerDuplicateShadowsOlderUntilUnlinked) {
    HashTableStorage<3> storage;
    HashTable* table = storage.table();
    hash_init(table, 3);
    Named first{{}, 1}, second{{}, 2};
    hash_insert(table, &first.header, "key", 5);
    hash_insert(table, &second.header, "key", 5);
    EXPECT_EQ(hash_find(table, "key", 5), &second.header);
    // Unlinks the newer entry by its id, which brings the older one with the same key and tag back
    // into view.
    EXPECT_EQ(hash_walk(table, unlink_id, 2), 0u);
    EXPECT_EQ(hash_find(table, "key", 5), &first.header);
}

TEST(HashTable, WalkVisitsBucketsInOrderAndChainsFromTheHead) {
    HashTableStorage<4> storage;
    HashTable* table = storage.table();
    hash_init(table, 4);
    visited.clear();
    EXPECT_EQ(hash_walk(table, record, 0), 0u) << "an empty table";
    EXPECT_TRUE(visited.empty());

    // "" is in bucket 0, "\xE9" in 15, the two "abc" entries in 14.
    Named e{{}, 1}, x{{}, 2}, a1{{}, 3}, a2{{}, 4};
    hash_insert(table, &x.header, "\xE9", 0);
    hash_insert(table, &a1.header, "abc", 0);
    hash_insert(table, &a2.header, "abc", 1);
    hash_insert(table, &e.header, "", 0);
    EXPECT_EQ(hash_walk(table, record, 0), 0u);
    // Bucket 0 gives 1, bucket 14 gives 4 before 3 because the newer entry is at the head, and
    // bucket 15 gives 2. The order of insertion across buckets does not matter.
    EXPECT_EQ(visited, (std::vector<int>{1, 4, 3, 2}));

    visited.clear();
    EXPECT_EQ(hash_walk(table, record, HASH_WALK_STOP), HASH_WALK_STOP);
    EXPECT_EQ(visited, (std::vector<int>{1}));
    EXPECT_EQ(hash_find(table, "", 0), &e.header) << "a plain stop unlinks nothing";
}

TEST(HashTable, UnlinkAndStopRemovesExactlyThatEntry) {
    HashTableStorage<4> storage;
    HashTable* table = storage.table();
    hash_init(table, 4);
    Named a1{{}, 1}, a2{{}, 2}, a3{{}, 3}, x{{}, 4};
    hash_insert(table, &a1.header, "abc", 1);
    hash_insert(table, &a2.header, "abc", 2);
    hash_insert(table, &a3.header, "abc", 3);
    hash_insert(table, &x.header, "\xE9", 0);
    visited.clear();
    // Chain of bucket 14 is a3, a2, a1: unlink the middle one.
    EXPECT_EQ(hash_walk(table, unlink_and_stop_at, 2), 3u);
    EXPECT_EQ(visited, (std::vector<int>{3, 2}));
    EXPECT_EQ(hash_find(table, "abc", 2), nullptr);
    EXPECT_EQ(hash_find(table, "abc", 1), &a1.header);
    EXPECT_EQ(hash_find(table, "abc", 3), &a3.header);
    EXPECT_EQ(a3.header.next, &a1.header);
    EXPECT_EQ(hash_find(table, "\xE9", 0), &x.header);
}

TEST(HashTable, UnlinkEverythingEmptiesTheTable) {
    HashTableStorage<3> storage;
    HashTable* table = storage.table();
    hash_init(table, 3);
    // Sized up front: the table keeps pointers to the headers, so the vector must not grow and
    // move its elements after an insert.
    std::vector<Named> entries(20);
    std::vector<std::string> keys;
    // The keys are all made before the first insert, so growth of this vector cannot move a string
    // whose c_str() was already handed over.
    for (int i = 0; i < 20; ++i) keys.push_back("name" + std::to_string(i));
    for (int i = 0; i < 20; ++i) {
        entries[i].id = i;
        hash_insert(table, &entries[i].header, keys[i].c_str(), 0);
    }
    // Twenty entries in eight buckets put at least three into one chain, so unlinking several
    // neighbours in a row is covered too.
    EXPECT_EQ(hash_walk(table, unlink_all, 0), 0u);
    for (HashEntry* head : storage.buckets) EXPECT_EQ(head, nullptr);
    for (const std::string& key : keys) EXPECT_EQ(hash_find(table, key.c_str(), 0), nullptr);
}

TEST(HashTable, UnlinkingCallbackMayFreeTheEntry) {
    HashTableStorage<3> storage;
    HashTable* table = storage.table();
    hash_init(table, 3);
    // Two key texts for ten entries make chains of at least five, told apart by their tags.
    for (int i = 0; i < 10; ++i) {
        Named* entry = new Named{{}, i};
        hash_insert(table, &entry->header, i % 2 ? "odd" : "even", static_cast<uint32_t>(i));
    }
    // Under ASan this proves the walk never touches an entry after the callback.
    auto free_it = [](HashEntry* entry, uint32_t) -> uint32_t {
        delete reinterpret_cast<Named*>(entry);
        return HASH_WALK_UNLINK;
    };
    // The callback deletes the entry, so the walk has to fetch the next link before calling it.
    EXPECT_EQ(hash_walk(table, free_it, 0), 0u);
    EXPECT_EQ(hash_find(table, "odd", 1), nullptr);
}

TEST(HashTable, RemoveTakesOutThatEntryAloneFromAnywhereInItsChain) {
    HashTableStorage<3> storage;
    HashTable* table = storage.table();
    hash_init(table, 3);
    Named first{{}, 1}, middle{{}, 2}, last{{}, 3}, absent{{}, 4};
    hash_insert(table, &first.header, "key", 0);
    hash_insert(table, &middle.header, "key", 0);
    hash_insert(table, &last.header, "key", 0);
    // This entry is never inserted, so its key is set by hand. It equals the key of the three in
    // the chain, so removal must go by the entry itself and not by its text.
    absent.header.key = "key";
    EXPECT_FALSE(hash_remove(table, &absent.header));
    EXPECT_TRUE(hash_remove(table, &middle.header));
    // A second removal finds nothing and reports false, leaving the chain as it was.
    EXPECT_FALSE(hash_remove(table, &middle.header));
    visited.clear();
    hash_walk(table, record, 0);
    EXPECT_EQ((std::vector<int>{3, 1}), visited);
    // The head goes first and then the only entry left, so removal at the front and down to an
    // empty chain are both covered.
    EXPECT_TRUE(hash_remove(table, &last.header));
    EXPECT_TRUE(hash_remove(table, &first.header));
    visited.clear();
    hash_walk(table, record, 0);
    EXPECT_TRUE(visited.empty());
}
