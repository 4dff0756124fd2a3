// Opening a named service end to end (adapter library, connection, firmware
// image, probe state, handshake). A failed opening
// leaves nothing behind: no handle, no connection, no library loaded.
#include <cstring>
#include <memory>
#include <new>

#include "adapter/brq_logger.h"
#include "adapter/io_adapter.h"
#include "adapter/io_adapter_proxy.h"
#include "adapter/loader_io.h"
#include "capture/traffic_capture.h"
#include "rpcenv/rpcenv_open.h"
#include "rpcenv/rpcenv_exception.h"

namespace QZ_VRN {

namespace {

const uint32_t FEATURE_ARRAY_SIZE = 40;
const int32_t STATE_READY = 0;
const int32_t STATE_LOADER = 2;

bool is_loader_block(const void* block) {
    if (!block) return false;
    uint32_t magic = 0;
    std::memcpy(&magic, block, sizeof magic);
    return magic == LOADER_BLOCK_MAGIC;
}

// The steps after the handle exists; every failure raises.
void open_service(RpcenvHandle* handle, std::unique_ptr<BRQ::IOAdapterProxy>& proxy,
                  const char* service_name, loader_io** loader, const char* adapter_type) {
    const std::string library = adapter_library_name(service_name);
    proxy.reset(new (std::nothrow) BRQ::IOAdapterProxy());
    if (!proxy) RPCENV_RAISE(E_RPCENV_ALLOC, "Failed to allocate IOAdapterProxy object");

    VARP_Initialize();

    if (!proxy->Load(library.c_str())) RPCENV_RAISE(E_RPCENV_IO_ERROR, proxy->Get_Error_Text());
    handle->name = service_name;
    handle->kind = RPCENV_KIND_CLIENT;
    handle->adapter = proxy.release();  // the handle owns it from here on

    BRQ::GetLogger(nullptr)->Trace("Opening %s at (%s)\n", adapter_type, service_name);
    handle->connection = handle->adapter->Open(service_name, adapter_type);
    if (!handle->connection) RPCENV_RAISE(E_RPCENV_IO_ERROR, handle->adapter->Get_Error_Text());
    BRQ::IOAdapter_Connection* connection = handle->connection;

    // Cleared first: an adapter that reports fewer than 4 bytes gives the
    // feature word 0, not stack contents.
    uint8_t features[FEATURE_ARRAY_SIZE] = {};
    uint32_t feature_bytes = 0;
    if (connection->Get_Feature_Array(features, sizeof features, &feature_bytes) != 0)
        RPCENV_RAISE(E_RPCENV_IO_ERROR, connection->Get_Error_Text());
    uint32_t feature_word = 0;
    std::memcpy(&feature_word, features, sizeof feature_word);

    char image[FIRMWARE_IMAGE_PATH_SIZE];
    switch (search_firmware_image(service_name, image, sizeof image)) {
        case FirmwareImageSearch::found:
            break;
        case FirmwareImageSearch::too_long:
            RPCENV_RAISE(E_RPCENV_IO_ERROR,
                         "Firmware image path longer than 511 characters in the kelpo directory.");
        case FirmwareImageSearch::missing:
            RPCENV_RAISE(E_RPCENV_IO_ERROR, "Failed to find .bin file in the kelpo directory.");
    }
    if (connection->Load_Application(image, feature_word) != 0)
        RPCENV_RAISE(E_RPCENV_IO_ERROR, connection->Get_Error_Text());

    void* block = nullptr;
    int32_t state = connection->Get_State(&block);
    if (state == STATE_LOADER && is_loader_block(block)) {
        // The probe waits in its loader: no firmware runs to shake hands with.
        *loader = new (std::nothrow) loader_io_brq(static_cast<LoaderStateBlock*>(block), handle);
        if (!*loader) RPCENV_RAISE(E_RPCENV_PARAM, "brq_io loader object");
        return;
    }
    if (state != STATE_READY && state != STATE_LOADER) RPCENV_RAISE(E_RPCENV_DEVICE, nullptr);
    if (!RPCENV_Client_Connect(handle)) RPCENV_RAISE(E_RPCENV_DEVICE, "initialize failed");
}

}  // namespace

int32_t RPCENV_Open_Named_Service(const char* service_name, RpcenvHandle** handle_slot,
                                  loader_io** loader_slot, const char* adapter_type) {
    BRQ::GetLogger(nullptr)->Trace("RPCENV_Open_Named_Service() called\n");
    BRQ::GetLogger(service_name)
        ->Trace("Created logger for VARP connection: %s", service_name ? service_name : "(null)");
    traffic_capture_start_once();

    RpcenvHandle* handle = nullptr;
    std::unique_ptr<BRQ::IOAdapterProxy> proxy;  // until the handle takes it
    try {
        try {
            if (!service_name || !handle_slot || !loader_slot || !adapter_type)
                RPCENV_RAISE(E_RPCENV_PARAM, nullptr);
            *handle_slot = nullptr;
            *loader_slot = nullptr;
            handle = new (std::nothrow) RpcenvHandle();
            if (!handle) RPCENV_RAISE(E_RPCENV_ALLOC, "Failed to allocate handle object");
            if (!handle->rx_buffer) RPCENV_RAISE(E_RPCENV_ALLOC, "Failed to allocate handle object");
            if (!rpcenv_handle_is_live(handle))
                RPCENV_RAISE(E_RPCENV_CONNECT, "64 services are open already; close one first");
            *handle_slot = handle;
            open_service(handle, proxy, service_name, loader_slot, adapter_type);
            return 1;
        } catch (const std::bad_alloc&) {
            // A string or array of the adapter layer ran out of heap.
            RPCENV_RAISE(E_RPCENV_ALLOC, nullptr);
        }
    } catch (const RpcenvException& e) {
        // Deleting the handle closes its connection and deletes the proxy it
        // owns (unloading the library); a proxy not yet handed over goes too.
        proxy.reset();
        delete handle;
        if (handle_slot) *handle_slot = nullptr;
        if (loader_slot) *loader_slot = nullptr;
        RPCENV_ReportException(true, e);
        return 0;
    }
}

}  // namespace QZ_VRN
