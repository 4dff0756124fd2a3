// Construction, retirement and destruction of a service handle, and the set
// of live handles. The handle owns its adapter proxy; the connection belongs
// to the proxy and is closed through it.
#include "rpcenv/rpcenv.h"

#include <cstdlib>

#include "adapter/io_adapter.h"
#include "capture/traffic_capture.h"

namespace {

// Handle addresses that fit in 32 bits (the 32-bit Windows build) are the
// handle's own identifying value; elsewhere a process-wide counter stands in,
// so that the value handed to the adapter and printed in the trace still
// tells the handles apart.
uint32_t handle_identity(const RpcenvHandle* handle) {
    if (sizeof(void*) == sizeof(uint32_t))
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    return ++QZ_VRN::transport_state.last_handle_identity;
}

void add_live(RpcenvHandle* handle) {
    QZ_VRN::TransportState& state = QZ_VRN::transport_state;
    if (state.live_count < QZ_VRN::RPCENV_MAX_LIVE_HANDLES)
        state.live_handles[state.live_count++] = handle;
}

void remove_live(const RpcenvHandle* handle) {
    QZ_VRN::TransportState& state = QZ_VRN::transport_state;
    for (uint32_t i = 0; i < state.live_count; ++i) {
        if (state.live_handles[i] != handle) continue;
        state.live_handles[i] = state.live_handles[--state.live_count];
        return;
    }
}

// What a handle holds besides its header.
void release_resources(RpcenvHandle* handle) {
    if (handle->adapter) {
        if (handle->connection) handle->adapter->Close(handle->connection);
        handle->connection = nullptr;
        delete handle->adapter;
        handle->adapter = nullptr;
    }
    std::free(handle->rx_buffer);
    handle->rx_buffer = nullptr;
    QZ_VRN::capture_service_closed(handle->capture);
    // A later handle must not inherit this one's cached local id.
    if (QZ_VRN::transport_state.cached_local_id_handle == handle)
        QZ_VRN::transport_state.cached_local_id_handle = nullptr;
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
      uses(0),
      close_pending(false),
      rx_buffer(static_cast<uint8_t*>(std::calloc(1, QZ_VRN::RPCENV_MAX_MESSAGE))),
      next_retired(nullptr) {
    add_live(this);
}

RpcenvHandle::~RpcenvHandle() {
    remove_live(this);
    release_resources(this);
}

namespace QZ_VRN {

void rpcenv_retire_handle(RpcenvHandle* handle) {
    remove_live(handle);
    release_resources(handle);
    handle->kind = 0;
    std::string().swap(handle->name);
    handle->next_retired = transport_state.retired_handles;
    transport_state.retired_handles = handle;
}

}  // namespace QZ_VRN
