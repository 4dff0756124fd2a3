// What the RPC layer keeps between calls, in one object for the whole
// process: the call sequence, the last reply, the record clnt_create asks
// through, the records it made, and the registry of host objects.
#ifndef QLX_RPC_STATE_H
#define QLX_RPC_STATE_H

#include <cstdint>
#include <type_traits>

#include "api/hash_table.h"
#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"

namespace QZ_VRN {

const uint32_t SVC_MAX_OBJECTS = 20;
const uint32_t SVC_NAME_TABLE_BITS = 3;

// One object id of the registry.
struct SvcObjectSlot {
    SvcObjectSlot* link;  // next free slot while free; null once taken
    ProcedureTable* procedures;
};

// A registered name. Entries live beside the slots: each registration takes
// exactly one slot, so there is never more than one entry per slot to keep,
// and registering allocates nothing.
struct SvcNameEntry {
    HashEntry entry;  // first, so a found HashEntry is its SvcNameEntry
    uint32_t tag;
    uint16_t object_id;
};

// A record clnt_create made and clnt_destroy has not released.
struct ClntCreatedRecord {
    ClntCreatedRecord* next;
    EmuConnection record;
};

struct RpcState {
    uint16_t call_sequence;
    VarpHeader last_reply;
    // The record clnt_create asks through: the handle of the most recent
    // successful connect, null again after that connect's service closed.
    EmuConnection default_connection;
    // Every record clnt_create made and clnt_destroy has not released: a
    // record is released only when it is found here, so a stale or foreign
    // pointer is never handed to free.
    ClntCreatedRecord* created_records;
    // The registry: object ids 0..19 with a free list (none until svc_reset:
    // registering fails), and the name table, a valid empty table of 8
    // buckets from load on, so lookups before the first reset find nothing.
    SvcObjectSlot object_slots[SVC_MAX_OBJECTS];
    SvcObjectSlot* free_slots;
    SvcNameEntry name_entries[SVC_MAX_OBJECTS];
    HashTableStorage<SVC_NAME_TABLE_BITS> name_table;
};
// Plain data, set up before any code runs and never destroyed: a host may
// call from an exit handler or from a destructor at namespace scope.
static_assert(std::is_trivially_destructible<RpcState>::value,
              "the RPC layer's state outlives every exit handler");
extern RpcState rpc_state;

}  // namespace QZ_VRN

#endif
