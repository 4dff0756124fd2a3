// Closing a service: at once, or, while a use of its handle is in progress,
// when the outermost use ends.
#include "adapter/brq_logger.h"
#include "adapter/io_adapter.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

void rpcenv_close_handle(RpcenvHandle* handle) {
    if (handle->adapter && handle->connection) {
        handle->adapter->Close(handle->connection);
        handle->connection = nullptr;
    }
    // The receive state names the handle that received last.
    EmuConnection& dispatched = transport_state.dispatch_connection;
    if (dispatched.handle == handle) dispatched.handle = nullptr;
    rpcenv_retire_handle(handle);
}

void RPCENV_disconnect(RpcenvHandle* handle) {
    BRQ::GetLogger(nullptr)->Trace("RPCENV_disconnect() called\n");
    rpcenv_guard(0, [&]() -> int {
        if (!handle || !rpcenv_handle_is_live(handle)) RPCENV_RAISE(E_RPCENV_FILEHANDLE, nullptr);
        // A host procedure served during a wait on this handle closes its
        // own service, a result routine does, or the adapter does from
        // inside its own send or receive: the dispatcher still sends its
        // reply through the handle, the call below still decodes from its
        // receive area, and the adapter's frame is still running.
        if (handle->uses > 0) {
            handle->close_pending = true;
            return 0;
        }
        rpcenv_close_handle(handle);
        return 0;
    });
}

}  // namespace QZ_VRN
