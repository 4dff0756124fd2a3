// Client records by name, releasing results, and printing the last status.
#include <cstdio>
#include <cstdlib>

#include "common/source/source_utilities/uPrint.h"
#include "qlx4xx_varp.h"
#include "rpc/clnt_internal.h"
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

namespace {

// Turns an object's name into a client record by asking the probe, and keeps each record on a list
// in rpc_state until clnt_destroy unlinks and frees it. The caller gets a pointer into a list
// node, not the start of the allocation, so only clnt_destroy can release it. Printing reads the
// process-wide last reply, whichever record is passed.
EmuConnection* new_created_record() {
    // calloc: the record is plain data.
    ClntCreatedRecord* made =
        static_cast<ClntCreatedRecord*>(std::calloc(1, sizeof(ClntCreatedRecord)));
    if (!made) return nullptr;
    made->next = rpc_state.created_records;
    rpc_state.created_records = made;
    return &made->record;
}

void release_created_record(const EmuConnection* record) {
    for (ClntCreatedRecord** link = &rpc_state.created_records; *link; link = &(*link)->next) {
        // Only addresses are compared, so null or an already released record matches nothing and
        // is never dereferenced.
        if (&(*link)->record != record) continue;
        ClntCreatedRecord* found = *link;
        *link = found->next;
        std::free(found);
        return;
    }
}

}  // namespace

// The position in the table is the status code: 7 gives "Send to DSP failed", so the order must
// not change.
const char* rpc_status_text(uint32_t status) {
    static const char* const texts[] = {
        "OK",
        "Bad object handle",
        "Bad method number",
        "Cannot decode arguments",
        "Cannot encode result",
        "Cannot encode arguments",
        "Cannot decode results",
        "Send to DSP failed",
        "Receive from DSP failed",
        "Receive timed out",
        "Bad reply received",
    };
    return status < sizeof texts / sizeof texts[0] ? texts[status] : "Unknown status returned";
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API EmuConnection* QLX_CALL clnt_create(const char* name) {
    xdr_set_network_order();
    if (!name) return nullptr;
    // Preset so that a lookup returning 0 without a usable id still counts as not found.
    uint16_t object_id = 0xFFFF;
    if (varpconnection_lookup_object(&rpc_state.default_connection, &object_id, name, 0) != 0) return nullptr;
    if (object_id == 0xFFFF) return nullptr;
    EmuConnection* record = new_created_record();
    if (!record) return nullptr;
    // The other fields stay zero from calloc, the handle included.
    record->id = object_id;
    return record;
}

extern "C" QLX_API void QLX_CALL clnt_destroy(EmuConnection* connection) {
    release_created_record(connection);
}

extern "C" QLX_API int32_t QLX_CALL clnt_freeresult(XdrProc routine, void* object) {
    // Nothing to run, or nothing to run it on: no routine can free a null object.
    if (!routine || !object) return 0;
    XdrStream xdrs = {};
    xdrs.op = XDR_OP_FREE;
    return routine(&xdrs, object);
}

extern "C" QLX_API void QLX_CALL clnt_perror(EmuConnection*, const char* text) {
    // A successful call without a result routine leaves last_reply untouched, so the text may
    // describe an earlier call.
    library_print("%s; RPC Error Status: %s\n", text ? text : "",
                  rpc_status_text(varp_status(rpc_state.last_reply)));
}
