// Forwards each operation to one adapter entry point with the handle first.
// A missing entry point is an ordinary answer (-1 and a text), never a call
// through null.
#include "adapter/io_adapter_proxy.h"

namespace QZ_VRN { namespace BRQ {

IOAdapterProxy_Connection::IOAdapterProxy_Connection(uint32_t handle,
                                                     AdapterEntryPoints* entry_points)
    : handle_(handle), entry_points_(entry_points) {
    if (entry_points_ && !entry_points_->BRQ_Get_Error)
        entry_points_->BRQ_Get_Error = builtin_get_error();
}

IOAdapterProxy_Connection::~IOAdapterProxy_Connection() {
    if (entry_points_ && entry_points_->BRQ_IO_Close) entry_points_->BRQ_IO_Close(handle_);
}

namespace {
// Adapters write their out values without checking the pointer (the
// contract lists them as plain outputs), so a caller that wants none still
// gets a place for each: the value lands there and is dropped.
template <typename T>
T* or_scratch(T* given, T& scratch) {
    return given ? given : &scratch;
}

// The adapter's own text for the failure it just reported.
const char* library_error(AdapterEntryPoints* entry_points) {
    BRQ_Get_Error_fn get_error = entry_points->BRQ_Get_Error ? entry_points->BRQ_Get_Error
                                                             : builtin_get_error();
    return get_error();
}

// Out of line, so that the forwarding of a success stays a few instructions.
[[gnu::noinline]] void keep_library_error(IOAdapterProxy_Connection* connection,
                                          AdapterEntryPoints* entry_points) {
    connection->Set_Error_Text(library_error(entry_points));
}
}  // namespace

// Every forwarded result passes back unchanged; only a non-zero one leaves
// the library's text behind (a success keeps the previous failure's text).
#define QLX_FORWARD(slot, ...)                                     \
    do {                                                           \
        if (!entry_points_ || !entry_points_->slot) {              \
            Set_Error_Text(missing_text::slot);                    \
            return -1;                                             \
        }                                                          \
        int32_t result = entry_points_->slot(handle_, __VA_ARGS__); \
        if (result != 0) keep_library_error(this, entry_points_);      \
        return result;                                             \
    } while (0)

int32_t IOAdapterProxy_Connection::Local_Id(uint32_t* id) {
    uint32_t unused = 0;
    QLX_FORWARD(BRQ_IO_Local_Id, or_scratch(id, unused));
}

int32_t IOAdapterProxy_Connection::Get_State(void** block) {
    if (!entry_points_ || !entry_points_->BRQ_IO_Get_State) {
        Set_Error_Text(missing_text::BRQ_IO_Get_State);
        return 0;
    }
    // A state, not a failure code: no value leaves an error text.
    void* unused = nullptr;
    return entry_points_->BRQ_IO_Get_State(handle_, or_scratch(block, unused));
}

namespace {
// An adapter with only the old entry point, which cannot say how much it
// took: all or nothing. Apart from the usual path so that it stays short.
[[gnu::noinline]] int32_t send_all_or_nothing(IOAdapterProxy_Connection* connection,
                                              AdapterEntryPoints* entry_points, uint32_t handle,
                                              uint32_t peer, uint32_t type, const void* buffer,
                                              uint32_t length, uint32_t* sent) {
    if (!entry_points || !entry_points->BRQ_IO_Send) {
        connection->Set_Error_Text(missing_text::BRQ_IO_Send);
        return -1;
    }
    int32_t result = entry_points->BRQ_IO_Send(handle, peer, type, buffer, length);
    *sent = result == 0 ? length : 0;
    if (result != 0) keep_library_error(connection, entry_points);
    return result;
}
}  // namespace

int32_t IOAdapterProxy_Connection::Send(uint32_t peer, uint32_t type, const void* buffer,
                                        uint32_t length, uint32_t* sent) {
    uint32_t unused = 0;
    sent = or_scratch(sent, unused);
    if (!entry_points_ || !entry_points_->BRQ_IO_Send_V2)
        return send_all_or_nothing(this, entry_points_, handle_, peer, type, buffer, length, sent);
    int32_t result = entry_points_->BRQ_IO_Send_V2(handle_, peer, type, buffer, length, sent);
    if (result != 0) keep_library_error(this, entry_points_);
    return result;
}

int32_t IOAdapterProxy_Connection::Receive_Ready(uint32_t value) {
    QLX_FORWARD(BRQ_IO_Receive_Ready, value);
}

int32_t IOAdapterProxy_Connection::Receive(uint32_t* sender, uint32_t* type, void* buffer,
                                           uint32_t capacity, uint32_t* length,
                                           int32_t timeout_ms) {
    uint32_t unused_sender = 0;
    uint32_t unused_type = 0;
    uint32_t unused_length = 0;
    QLX_FORWARD(BRQ_IO_Receive, or_scratch(sender, unused_sender), or_scratch(type, unused_type),
                buffer, capacity, or_scratch(length, unused_length), timeout_ms);
}

const char* IOAdapterProxy_Connection::Get_Error_Text() { return error_text_.c_str(); }

int32_t IOAdapterProxy_Connection::Get_Feature_Array(void* buffer, uint32_t capacity,
                                                     uint32_t* count) {
    uint32_t unused = 0;
    QLX_FORWARD(BRQ_IO_Get_Feature_Array, buffer, capacity, or_scratch(count, unused));
}

int32_t IOAdapterProxy_Connection::Load_Application(const char* path, uint32_t feature) {
    QLX_FORWARD(BRQ_IO_Load_Application, path, feature);
}

int32_t IOAdapterProxy_Connection::Get_Firmware_Version(char* text) {
    QLX_FORWARD(BRQ_IO_Get_Firmware_Version, text);
}

#undef QLX_FORWARD

void IOAdapterProxy_Connection::Set_Error_Text(const char* text) {
    error_text_ = text ? text : "Unknown Error";
}

}}  // namespace QZ_VRN::BRQ
