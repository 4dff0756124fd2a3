// Checks and the receive step shared by the transport's operations. Each
// raises RpcenvException (file "rpcenv"); the operations guard.
#ifndef QLX_RPCENV_TRANSPORT_CHECKS_H
#define QLX_RPCENV_TRANSPORT_CHECKS_H

#include <cstdint>

#include "adapter/io_adapter.h"
#include "capture/traffic_capture.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

// E_RPCENV_FILEHANDLE (with null_text / kind_text, null for none) for a null
// handle, the local-object marker or a handle not opened as a client; then
// E_RPCENV_CONN when the handle has no connection.
// Every send and wait makes this check; the common case, a live client
// handle with a connection, is tested inline and the full check (which
// raises) runs only when that test fails.
void rpcenv_check_client(RpcenvHandle* handle, const char* null_text, const char* kind_text);
inline void rpcenv_require_client(RpcenvHandle* handle, const char* null_text, const char* kind_text) {
    if (handle && handle != EMU_LOCAL_HANDLE && rpcenv_handle_is_live(handle) &&
        handle->kind == RPCENV_KIND_CLIENT && handle->connection)
        return;
    rpcenv_check_client(handle, null_text, kind_text);
}

// One receive into handle->rx_buffer. Returns the adapter's result (0 with
// size and type filled); a successful receive claiming more than the
// receive area is raised as E_RPCENV_IO_ERROR. Nothing else raises.
// Inline, as every wait makes one per message; the raise is out of line.
[[noreturn]] void rpcenv_raise_oversized_receive(uint32_t size);
inline int32_t rpcenv_receive(RpcenvHandle* handle, uint32_t* type, uint32_t* size, int32_t timeout_ms) {
    uint32_t sender = 0;
    *type = 0;
    *size = 0;
    int32_t result = handle->connection->Receive(&sender, type, handle->rx_buffer, RPCENV_MAX_MESSAGE,
                                                 size, timeout_ms);
    if (result == 0 && *size > RPCENV_MAX_MESSAGE) rpcenv_raise_oversized_receive(*size);
    capture_received(result, handle->capture, handle->name, *type, sender, handle->rx_buffer,
                     *size);
    return result;
}

// E_RPCENV_IO_ERROR with the connection's own text of its last failure.
[[noreturn]] void rpcenv_raise_io_error(RpcenvHandle* handle);

}  // namespace QZ_VRN

#endif
