// The adapter is outside code: its claimed sizes are checked against the
// receive area here, once, so no caller reads past rx_buffer.
#include "rpcenv/rpcenv_transport_checks.h"

#include <cstdio>

#include "adapter/io_adapter.h"
#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

void rpcenv_check_client(RpcenvHandle* handle, const char* null_text, const char* kind_text) {
    if (!handle) RPCENV_RAISE(E_RPCENV_FILEHANDLE, null_text);
    // A record made by EMU_local_interface carries this marker where a handle
    // belongs; it must never be taken for an address.
    if (handle == EMU_LOCAL_HANDLE)
        RPCENV_RAISE(E_RPCENV_FILEHANDLE, "record of a local object (EMU_LOCAL_HANDLE)");
    // A record may outlive its service, or never have had one: such an
    // address is refused like a missing handle, before anything reads it.
    if (!rpcenv_handle_is_live(handle)) RPCENV_RAISE(E_RPCENV_FILEHANDLE, null_text);
    if (handle->kind != RPCENV_KIND_CLIENT) RPCENV_RAISE(E_RPCENV_FILEHANDLE, kind_text);
    if (!handle->connection) RPCENV_RAISE(E_RPCENV_CONN, nullptr);
}

void rpcenv_raise_io_error(RpcenvHandle* handle) {
    RPCENV_RAISE(E_RPCENV_IO_ERROR, handle->connection->Get_Error_Text());
}

// rpcenv_receive itself is inline in the header, as every wait makes one
// per message; it checks the size the adapter claims against the receive
// area and comes here to raise, out of line, so that the inline part stays
// a call and two tests. A receive that claims more than the area holds is
// a failed receive, never a longer message: the text says how much was
// claimed and how much fits, so the adapter's fault can be told from the
// library's.
void rpcenv_raise_oversized_receive(uint32_t size) {
    char text[96];
    std::snprintf(text, sizeof text, "receive claimed %lu bytes, the receive area holds %lu",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(RPCENV_MAX_MESSAGE));
    RPCENV_RAISE(E_RPCENV_IO_ERROR, text);
}

}  // namespace QZ_VRN
