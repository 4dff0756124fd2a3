// Client records by name, releasing results, and printing the last status.
#include <cstdio>
#include <cstdlib>

#include "qlx4xx_varp.h"
#include "rpc/clnt_internal.h"
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

EmuConnection default_connection = {};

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
    uint16_t object_id = 0xFFFF;
    if (varpconnection_proc_2(&default_connection, &object_id, name, 0) != 0) return nullptr;
    if (object_id == 0xFFFF) return nullptr;
    // calloc: the record is plain data, released by clnt_destroy.
    EmuConnection* record = static_cast<EmuConnection*>(std::calloc(1, sizeof(EmuConnection)));
    if (!record) return nullptr;
    record->id = object_id;
    return record;
}

extern "C" QLX_API void QLX_CALL clnt_destroy(EmuConnection* connection) { std::free(connection); }

extern "C" QLX_API int32_t QLX_CALL clnt_freeresult(XdrProc routine, void* object) {
    // Nothing to run, or nothing to run it on: no routine can free a null object.
    if (!routine || !object) return 0;
    XdrStream xdrs = {};
    xdrs.op = XDR_OP_FREE;
    return routine(&xdrs, object);
}

extern "C" QLX_API void QLX_CALL clnt_perror(EmuConnection*, const char* text) {
    std::printf("%s; RPC Error Status: %s\n", text ? text : "",
                rpc_status_text(varp_status(rpc_last_reply)));
    std::fflush(stdout);
}
