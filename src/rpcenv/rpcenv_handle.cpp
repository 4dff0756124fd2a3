// Construction and destruction of a service handle. The handle owns its
// adapter proxy; the connection belongs to the proxy and is closed through it.
#include "rpcenv/rpcenv.h"

#include "adapter/io_adapter.h"

namespace {

// Handle addresses that fit in 32 bits (the 32-bit Windows build) are the
// handle's own identifying value; elsewhere a process-wide counter stands in,
// so that the value handed to the adapter and printed in the trace still
// tells the handles apart.
uint32_t next_handle_identity = 0;

uint32_t handle_identity(const RpcenvHandle* handle) {
    if (sizeof(void*) == sizeof(uint32_t))
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    return ++next_handle_identity;
}

}  // namespace

RpcenvHandle::RpcenvHandle()
    : magic(QZ_VRN::RPCENV_HANDLE_MAGIC),
      kind(0),
      name(),
      adapter(nullptr),
      connection(nullptr),
      peer_id(0),
      client_id(0),
      identity(handle_identity(this)),
      waits(0),
      close_pending(false),
      rx_buffer() {}

RpcenvHandle::~RpcenvHandle() {
    // A later handle at this address must not inherit the cached local id.
    if (QZ_VRN::cached_local_id_handle == this) QZ_VRN::cached_local_id_handle = nullptr;
    if (adapter) {
        if (connection) adapter->Close(connection);
        connection = nullptr;
        delete adapter;
        adapter = nullptr;
    }
}
