// The object table (ids 0..19 with a free list) and the name table of host
// objects. Name entries live in a static array beside the slots: each
// registration takes exactly one slot, so there is never more than one
// entry per slot to keep, and registering allocates nothing.
#include <cstddef>

#include "api/hash_table.h"
#include "rpc/svc_internal.h"
#include "rpc/svc_registry.h"
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

namespace {

struct ObjectSlot {
    ObjectSlot* link;  // next free slot while free; null once taken
    ProcedureTable* procedures;
};

struct NameEntry {
    HashEntry entry;  // first, so a found HashEntry is its NameEntry
    uint32_t tag;
    uint16_t object_id;
};

const uint32_t NAME_TABLE_BITS = 3;

ObjectSlot object_slots[SVC_MAX_OBJECTS];
ObjectSlot* free_slots = nullptr;  // none until svc_reset: registering fails
NameEntry name_entries[SVC_MAX_OBJECTS];
// A valid empty table of 8 buckets from load on, so lookups before the
// first reset find nothing.
HashTableStorage<NAME_TABLE_BITS> name_table = {32 - NAME_TABLE_BITS, {}};

bool fits_argument_area(const ProcedureTable* table) {
    if (!table) return true;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ProcedureEntry& e = table->entries[i];
        if (e.decode_args && e.args_size > SVC_ARGUMENT_AREA_SIZE) return false;
    }
    return true;
}

}  // namespace

const ProcedureTable* svc_object_procedures(uint32_t object_id) {
    return object_id < SVC_MAX_OBJECTS ? object_slots[object_id].procedures : nullptr;
}

void svc_reset() {
    for (uint32_t i = 0; i < SVC_MAX_OBJECTS; ++i) {
        object_slots[i].link = i + 1 < SVC_MAX_OBJECTS ? &object_slots[i + 1] : nullptr;
        object_slots[i].procedures = nullptr;
    }
    free_slots = &object_slots[0];
    hash_init(name_table.table(), NAME_TABLE_BITS);
    xdr_set_network_order();
}

int32_t svc_lookup_name(const char* name, uint32_t tag) {
    if (!name) return -1;
    HashEntry* found = hash_find(name_table.table(), name, tag);
    if (!found) return -1;
    return reinterpret_cast<NameEntry*>(found)->object_id;
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL svc_register(ServiceDescriptor* services, uint32_t count) {
    if (count == 0) return 1;
    if (!services) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ServiceDescriptor& d = services[i];
        // Arguments are decoded into a fixed area; a procedure whose record
        // does not fit is refused here rather than overrun it later.
        if (!fits_argument_area(d.procedures)) return 0;
        ObjectSlot* slot = free_slots;
        if (!slot) return 0;
        free_slots = slot->link;
        slot->link = nullptr;
        slot->procedures = d.procedures;
        uint16_t object_id = static_cast<uint16_t>(slot - object_slots);
        if (d.name) {
            NameEntry& e = name_entries[object_id];
            e.tag = d.tag;
            e.object_id = object_id;
            hash_insert(name_table.table(), &e.entry, d.name, d.tag);
        }
    }
    return 1;
}
