// Properties of the probe; the only one is the firmware version text.
#include <cstring>

#include "adapter/brq_logger.h"
#include "adapter/io_adapter.h"
#include "api/emu_internal.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"
#include "rpcenv/rpcenv_transport_checks.h"

namespace QZ_VRN {

namespace {

// The adapter writes the version text without being told a size: it writes
// into this area of the library's own, far larger than any version text,
// and the caller gets at most EMU_FIRMWARE_VERSION_TEXT_SIZE bytes of it.
const uint32_t FIRMWARE_VERSION_READ_SIZE = 8192;

int32_t read_firmware_version(RpcenvHandle* handle, char* value) {
    char text[FIRMWARE_VERSION_READ_SIZE];
    text[0] = '\0';
    int32_t result = handle->connection->Get_Firmware_Version(text);
    text[FIRMWARE_VERSION_READ_SIZE - 1] = '\0';
    size_t length = std::strlen(text);
    if (length > EMU_FIRMWARE_VERSION_TEXT_SIZE - 1) length = EMU_FIRMWARE_VERSION_TEXT_SIZE - 1;
    std::memcpy(value, text, length);
    value[length] = '\0';
    return result;
}

}  // namespace

int32_t RPCENV_Get_Property(const char* name, char* value, RpcenvHandle** handle_field) {
    BRQ::GetLogger(nullptr)->Trace("RPCENV_Get_Property() called\n");
    try {
        if (!name || !value)
            RPCENV_RAISE(E_RPCENV_NULL, "Null parameter passed to RPCENV_Get_Property");
        value[0] = '\0';
        int order = std::strcmp(name, "firmware_version");
        if (order != 0) return order < 0 ? -1 : 1;
        RpcenvHandle* handle = handle_field ? *handle_field : nullptr;
        rpcenv_require_client(handle, "NULL handle", "Invalid handle type");
        return read_firmware_version(handle, value);
    } catch (const RpcenvException& e) {
        RPCENV_ReportException(true, e);
        // The code is negative and never -1 (E_RPCENV_FAIL is not raised),
        // so a failure cannot pass for success or for a name's sort order.
        return e.code();
    }
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL EMU_get_property(const char* name, char* value,
                                                     EmuConnection* connection) {
    return RPCENV_Get_Property(name, value, connection ? &connection->handle : nullptr);
}
