// Records addressed to an interface of the probe or to a service of this
// library, and the id of the data channel.
#include <cstdio>

#include "adapter/brq_logger.h"
#include "api/emu_internal.h"
#include "common/source/source_utilities/uPrint.h"
#include "rpc/clnt_internal.h"
#include "rpc/svc_internal.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

namespace {

const EmuConnection NOT_CONNECTED = {0xFFFF, 0, 0, nullptr};

bool has_open_service(const EmuConnection* record) {
    return record && record->handle && record->handle != EMU_LOCAL_HANDLE &&
           rpcenv_handle_is_live(record->handle);
}

}  // namespace

EmuConnection lookup_interface(const char* name, EmuConnection* record) {
    if (!record) return NOT_CONNECTED;
    EmuConnection result = *record;
    result.id = 0xFFFF;
    if (!name) return result;
    uint16_t id = 0xFFFF;
    // Method 2 of the record's object, tag 0; a failed call or a non-zero
    // status answers 2 and stays silent here (the transport reported it).
    if (varpconnection_lookup_object(record, &id, name, 0) != 0) return result;
    if (id == 0xFFFF) {
        // The second value names the service the record is connected to.
        const char* service =
            has_open_service(record) ? record->handle->name.c_str() : "the probe";
        library_print("Interface %s not exported by %s", name, service);
        return result;
    }
    result.id = id;
    return result;
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API EmuConnection QLX_CALL EMU_load_interface(const char* name,
                                                             EmuConnection* connection,
                                                             uint32_t /*unused*/) {
    if (!connection) return NOT_CONNECTED;
    if (!has_open_service(connection)) {
        EmuConnection result = *connection;
        result.id = 0xFFFF;
        return result;
    }
    return lookup_interface(name, connection);
}

extern "C" QLX_API EmuConnection QLX_CALL EMU_local_interface(const char* name,
                                                              EmuConnection* connection) {
    EmuConnection result = {0xFFFF, 0, 0, EMU_LOCAL_HANDLE};
    if (connection) {
        result.pid = connection->pid;
        result.sid = connection->sid;
    }
    if (!has_open_service(connection) || !name) return result;
    int32_t id = svc_lookup_name(name, 0);
    if (id >= 0) result.id = static_cast<uint16_t>(id);
    return result;
}

extern "C" QLX_API int32_t QLX_CALL EMU_getVEXAid(void) {
    BRQ::GetLogger(nullptr)->Trace("RPCENV_getVEXAid() called\n");
    return 0;
}
