// One adapter library, bound by name once, and the connections opened
// through it. The connections point into entry_points_, so the library and
// the table outlive every connection: the destructor closes them first.
#include "adapter/io_adapter_proxy.h"

#include <algorithm>
#include <new>

namespace QZ_VRN { namespace BRQ {

// The value-initialised table starts with null slots, so a call made before Load takes the
// missing-entry path.
IOAdapterProxy::IOAdapterProxy() : entry_points_(), library_(nullptr, -1) {}

IOAdapterProxy::~IOAdapterProxy() {
    for (IOAdapter_Connection* connection : connections_) delete connection;
    connections_.clear();
    library_.Unload();
}

bool IOAdapterProxy::Load(const char* name) {
    if (library_.IsLoaded()) {
        // A null name counts as the empty one. The comparison is by exact text, so two spellings
        // of one path count as different libraries.
        if (library_name_ != (name ? name : "")) {
            Set_Error_Text("Attempt to load different adapter library");
            return false;
        }
        return true;
    }
    // A failed load does not pin this name, because the check above compares names only once a
    // library is loaded.
    library_name_ = name ? name : "";
    if (!library_.Load(library_name_.c_str(), -1)) {
        error_text_ = "Load of " + library_name_ + " failed";
        return false;
    }
    // A symbol that is not found does not fail Load; the methods below test their own slot before
    // calling through it.
    bind_entry_points(entry_points_,
                      [this](const char* symbol) { return library_.GetSymbol(symbol); });
    if (!entry_points_.BRQ_Get_Error) entry_points_.BRQ_Get_Error = builtin_get_error();
    return true;
}

const char* IOAdapterProxy::Get_Version() {
    if (!entry_points_.BRQ_Get_Version) {
        Set_Error_Text(missing_text::BRQ_Get_Version);
        return "Unknown";
    }
    return entry_points_.BRQ_Get_Version();
}

int32_t IOAdapterProxy::Get_Status() {
    if (!entry_points_.BRQ_Get_Status) {
        Set_Error_Text(missing_text::BRQ_Get_Status);
        // A missing entry point gives 3 here, not the -1 that a connection's Send returns.
        return 3;
    }
    return entry_points_.BRQ_Get_Status();
}

// Shared tail of Open and Create: the library has answered with code and handle.
IOAdapter_Connection* IOAdapterProxy::adopt(int32_t code, uint32_t handle) {
    if (code != 0) {
        BRQ_Get_Error_fn get_error =
            entry_points_.BRQ_Get_Error ? entry_points_.BRQ_Get_Error : builtin_get_error();
        Set_Error_Text(get_error());
        return nullptr;
    }
    // The connection keeps a pointer to the table, not a copy, so this object must stay at its
    // address while connections exist.
    IOAdapterProxy_Connection* connection =
        new (std::nothrow) IOAdapterProxy_Connection(handle, &entry_points_);
    if (!connection) {
        // The library holds a connection nobody could use: give it back.
        if (entry_points_.BRQ_IO_Close) entry_points_.BRQ_IO_Close(handle);
        Set_Error_Text("Failed to allocate connection object");
        return nullptr;
    }
    try {
        connections_.push_back(connection);
    } catch (const std::bad_alloc&) {
        // The connection's destructor already calls BRQ_IO_Close, so closing the handle here as
        // well would close it twice.
        delete connection;
        Set_Error_Text("Failed to allocate connection object");
        return nullptr;
    }
    return connection;
}

IOAdapter_Connection* IOAdapterProxy::Create(uint32_t first, uint32_t second) {
    if (!entry_points_.BRQ_IO_Create) {
        Set_Error_Text(missing_text::BRQ_IO_Create);
        return nullptr;
    }
    // Starting at 0 gives adopt a defined value even when the library fails without writing a
    // handle.
    uint32_t handle = 0;
    int32_t code = entry_points_.BRQ_IO_Create(first, second, &handle);
    return adopt(code, handle);
}

IOAdapter_Connection* IOAdapterProxy::Open(const char* location, const char* adapter_name) {
    if (!entry_points_.BRQ_IO_Open) {
        Set_Error_Text(missing_text::BRQ_IO_Open);
        return nullptr;
    }
    uint32_t handle = 0;
    int32_t code = entry_points_.BRQ_IO_Open(location, adapter_name, &handle);
    return adopt(code, handle);
}

void IOAdapterProxy::Close(IOAdapter_Connection* connection) {
    auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) return;  // not ours: leave it alone
    // Left in the list, the pointer would be deleted a second time by the destructor.
    connections_.erase(found);
    delete connection;
}

// The pointer holds only until the next Set_Error_Text, and a success does not clear an older
// text.
const char* IOAdapterProxy::Get_Error_Text() { return error_text_.c_str(); }

void IOAdapterProxy::Set_Error_Text(const char* text) {
    error_text_ = text ? text : "Unknown Error";
}

}}  // namespace QZ_VRN::BRQ
