// The connection calls: one table entry per emulator name (letter case
// ignored), shared by every connect of that name through a reference count;
// the service is opened at the first connect and closed at the last
// disconnect. The firmware version gate runs once per process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "adapter/loader_io.h"
#include "api/emu_internal.h"
#include "api/hash_table.h"
#include "api/module_directory.h"
#include "common/source/source_utilities/uPrint.h"
#include "rpc/clnt_internal.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_open.h"

namespace QZ_VRN {

namespace {

struct EmuConnectionEntry {
    HashEntry header;  // key: the entry's own lower-cased copy of the emulator name, tag 0
    RpcenvHandle* handle;  // null until the service has been opened
    int32_t reference_count;
};

const EmuConnection NOT_CONNECTED = {0xFFFF, 0, 0, nullptr};
const uint32_t CONNECTION_TABLE_BITS = 4;  // 16 buckets

HashTableStorage<CONNECTION_TABLE_BITS> connection_table;
bool table_ready = false;
bool version_checked = false;

// hash_walk hands its callback a 32-bit argument, too small for a handle
// address on a 64-bit build; the handle being disconnected waits here.
RpcenvHandle* disconnect_target = nullptr;

// Big enough for any 32-bit number, so every device number names a device.
const uint32_t EMULATOR_NAME_SIZE = 32;

void print_null_parameter(const char* name) {
    // The value is the null pointer itself; printed as the C libraries of
    // both platforms print one.
    library_print("Invalid or unexpected parameter value: %s=%s\n", name, "(null)");
}

char* lower_case_copy(const char* text) {
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return nullptr;
    for (size_t i = 0; i <= length; ++i) {
        char c = text[i];
        copy[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return copy;
}

EmuConnectionEntry* find_or_make_entry(const char* emuname) {
    char* key = lower_case_copy(emuname);
    if (!key) return nullptr;
    HashEntry* found = hash_find(connection_table.table(), key, 0);
    if (found) {
        std::free(key);
        return reinterpret_cast<EmuConnectionEntry*>(found);
    }
    EmuConnectionEntry* entry = new (std::nothrow) EmuConnectionEntry();
    if (!entry) {
        std::free(key);
        return nullptr;
    }
    entry->handle = nullptr;
    entry->reference_count = 0;
    hash_insert(connection_table.table(), &entry->header, key, 0);
    return entry;
}

// An entry made for a connect that failed before its service opened holds
// no reference: it goes, so that failing names do not pile up in the table
// and slow every later connect down.
void drop_entry_if_unused(EmuConnectionEntry* entry) {
    if (entry->handle || entry->reference_count > 0) return;
    if (!hash_remove(connection_table.table(), &entry->header)) return;
    std::free(const_cast<char*>(entry->header.key));
    delete entry;
}

uint32_t disconnect_visit(HashEntry* header, uint32_t) {
    EmuConnectionEntry* entry = reinterpret_cast<EmuConnectionEntry*>(header);
    if (entry->handle != disconnect_target) return 0;
    --entry->reference_count;
    if (entry->reference_count > 0) return HASH_WALK_STOP;
    if (rpc_state.default_connection.handle == entry->handle)
        rpc_state.default_connection = EmuConnection();
    RPCENV_disconnect(entry->handle);
    std::free(const_cast<char*>(entry->header.key));
    delete entry;
    return HASH_WALK_STOP | HASH_WALK_UNLINK;
}

int32_t connect_named(const char* emuname, const char* mainname, EmuConnection* record) {
    if (!table_ready) {
        hash_init(connection_table.table(), CONNECTION_TABLE_BITS);
        table_ready = true;
    }
    if (!record) return EMU_ERR_CONNECT;
    *record = NOT_CONNECTED;
    // A connect talks to the probe through the shared buffers.
    if (!RPCENV_Start_Allowed("a connect")) return EMU_ERR_CONNECT;
    if (!emuname) {
        print_null_parameter("emuname");
        return EMU_ERR_CONNECT;
    }
    if (!mainname) {
        print_null_parameter("mainname");
        return EMU_ERR_CONNECT;
    }

    // Made before the names are checked: a failed check drops the entry
    // again, and the next connect of the name tries afresh.
    EmuConnectionEntry* entry = find_or_make_entry(emuname);
    if (!entry) return EMU_ERR_CONNECT;

    char service_name[EMU_SERVICE_NAME_SIZE];
    if (!compose_service_name(emuname, mainname, service_name, sizeof service_name)) {
        drop_entry_if_unused(entry);
        return EMU_ERR_CONNECT;
    }

    if (!entry->handle) {
        loader_io* loader = nullptr;
        if (!RPCENV_Open_Named_Service(service_name, &entry->handle, &loader, "brq_io")) {
            library_print("Failed to open i/o connection (%s)\n", service_name);
            drop_entry_if_unused(entry);
            return EMU_ERR_CONNECT;
        }
        // The connection calls never drive a loader; releasing the object
        // tells the probe nothing (its Close would end the loader's session).
        delete loader;
        entry->reference_count = 0;
    }

    ++entry->reference_count;
    record->id = 0;
    record->handle = entry->handle;
    record->pid = static_cast<uint16_t>(RPCENV_getpid(entry->handle));
    record->sid = static_cast<uint16_t>(RPCENV_getsid(entry->handle));

    if (entry->reference_count == 1) {
        EmuConnection scan = lookup_interface("kelpo", record);
        if (scan.id == 0xFFFF) {
            EMU_disconnect(record);
            *record = NOT_CONNECTED;
            return EMU_ERR_CONNECT;
        }
    }

    if (!version_checked) {
        version_checked = true;
        // The property read gives at most this many bytes, terminator included.
        char version[EMU_FIRMWARE_VERSION_TEXT_SIZE];
        version[0] = '\0';
        RPCENV_Get_Property("firmware_version", version, &record->handle);
        if (!firmware_version_accepted(version)) {
            EMU_disconnect(record);
            *record = NOT_CONNECTED;
            return EMU_ERR_FIRMWARE_VERSION;
        }
    }
    rpc_state.default_connection = *record;
    return 0;
}

}  // namespace

uint32_t connection_table_entry_count() {
    if (!table_ready) return 0;
    static uint32_t counted;
    counted = 0;
    hash_walk(connection_table.table(), [](HashEntry*, uint32_t) -> uint32_t {
        ++counted;
        return 0;
    }, 0);
    return counted;
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL EMU_connect_named_ex(const char* emuname, const char* mainname,
                                                         EmuConnection* connection) {
    try {
        return connect_named(emuname, mainname, connection);
    } catch (...) {
        // Nothing may leave the library; only an exhausted heap gets here.
        if (connection) *connection = NOT_CONNECTED;
        return EMU_ERR_CONNECT;
    }
}

extern "C" QLX_API EmuConnection QLX_CALL EMU_connect_named(const char* emuname,
                                                            const char* mainname) {
    EmuConnection record = NOT_CONNECTED;
    EMU_connect_named_ex(emuname, mainname, &record);
    return record;
}

extern "C" QLX_API EmuConnection QLX_CALL EMU_connect(int32_t device_number) {
    EmuConnection record = NOT_CONNECTED;
    char emuname[EMULATOR_NAME_SIZE];
    if (emulator_name_of_device(device_number, emuname, sizeof emuname))
        EMU_connect_named_ex(emuname, default_main_name(), &record);
    return record;
}

extern "C" QLX_API int32_t QLX_CALL EMU_disconnect(EmuConnection* connection) {
    if (!connection || !connection->handle || !table_ready) return 0;
    disconnect_target = connection->handle;
    uint32_t result = hash_walk(connection_table.table(), disconnect_visit, 0);
    disconnect_target = nullptr;
    return static_cast<int32_t>(result);
}
