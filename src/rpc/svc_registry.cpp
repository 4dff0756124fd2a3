// The object table (ids 0..19 with a free list) and the name table of host
// objects, both in the RPC layer's state.
#include <cstddef>

#include "api/hash_table.h"
#include "rpc/svc_internal.h"
#include "rpc/svc_registry.h"
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

namespace {

bool fits_argument_area(const ProcedureTable* table) {
    if (!table) return true;
    for (uint32_t i = 0; i < table->count; ++i) {
        const ProcedureEntry& e = table->entries[i];
        if (e.decode_args && e.args_size > SVC_ARGUMENT_AREA_SIZE) return false;
    }
    return true;
}

}  // namespace

// Zero before any code runs but for the name table's shift (see RpcState),
// and never destroyed.
RpcState rpc_state = {0, {}, {}, nullptr, {}, nullptr, {}, {32 - SVC_NAME_TABLE_BITS, {}}};

const ProcedureTable* svc_object_procedures(uint32_t object_id) {
    return object_id < SVC_MAX_OBJECTS ? rpc_state.object_slots[object_id].procedures : nullptr;
}

void svc_reset() {
    SvcObjectSlot* slots = rpc_state.object_slots;
    for (uint32_t i = 0; i < SVC_MAX_OBJECTS; ++i) {
        slots[i].link = i + 1 < SVC_MAX_OBJECTS ? &slots[i + 1] : nullptr;
        slots[i].procedures = nullptr;
    }
    rpc_state.free_slots = &slots[0];
    hash_init(rpc_state.name_table.table(), SVC_NAME_TABLE_BITS);
    xdr_set_network_order();
}

int32_t svc_lookup_name(const char* name, uint32_t tag) {
    if (!name) return -1;
    HashEntry* found = hash_find(rpc_state.name_table.table(), name, tag);
    if (!found) return -1;
    return reinterpret_cast<SvcNameEntry*>(found)->object_id;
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
        SvcObjectSlot* slot = rpc_state.free_slots;
        if (!slot) return 0;
        rpc_state.free_slots = slot->link;
        slot->link = nullptr;
        slot->procedures = d.procedures;
        uint16_t object_id = static_cast<uint16_t>(slot - rpc_state.object_slots);
        if (d.name) {
            SvcNameEntry& e = rpc_state.name_entries[object_id];
            e.tag = d.tag;
            e.object_id = object_id;
            hash_insert(rpc_state.name_table.table(), &e.entry, d.name, d.tag);
        }
    }
    return 1;
}
