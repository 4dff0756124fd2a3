// The fifteen adapter entry points. Each takes the lock, counts and records
// its call, checks injected faults first and answers at once: nothing here
// waits, a receive with nothing queued answers -9 whatever its time-out.
#include <cstring>

#include "simulator.h"

using namespace qsim;

namespace {

// Looks for an entry fault that matches this handle and entry, and turns it into an error text and
// a code. Callers read 0 as "no fault", so a fault whose own code is 0 answers QSIM_ERR_INJECTED;
// one with an empty text reports "injected fault".
int32_t injected_from_table(Simulator& s, int32_t entry, uint32_t h) {
    FaultSlot* f = fault_fires_in_table(s, QSIM_FAULT_ENTRY, h, entry);
    if (!f) return 0;
    set_error(s, "%s(h=0x%08x): %s", entry_name(entry), h,
              f->fault.text[0] ? f->fault.text : "injected fault");
    return f->fault.code ? f->fault.code : QSIM_ERR_INJECTED;
}

// Answers the injected failure code of `entry` on connection h, or 0.
inline int32_t injected(Simulator& s, int32_t entry, uint32_t h) {
    // With no faults set, the table search is skipped.
    return s.faults.empty() ? 0 : injected_from_table(s, entry, h);
}

// Writes `result` only when the lookup fails. Callers pass their running r, which stays 0 on
// success, so the checks that follow can go on testing r == 0 before they use the pointer.
Connection* connection_or_error(Simulator& s, int32_t entry, uint32_t h, int32_t& result) {
    Connection* c = find_connection(s, h);
    if (!c) {
        set_error(s, "%s(h=0x%08x): no open connection with this handle", entry_name(entry), h);
        result = QSIM_ERR_HANDLE;
    }
    return c;
}

// Handing a null pointer to %s is undefined, so optional strings pass through here before they are
// formatted.
const char* text_or_null(const char* text) { return text ? text : "(null)"; }

// Shared by BRQ_IO_Create and BRQ_IO_Open, which hold the lock. Both refusals come before any
// change, so a failed open uses up no ordinal and leaves *h as it was.
int32_t open_connection(Simulator& s, int32_t entry, const char* location, const char* adapter,
                        uint32_t* h) {
    if (!h) {
        set_error(s, "%s: null handle slot", entry_name(entry));
        return QSIM_ERR_PARAM;
    }
    if (s.connections.size() >= QSIM_MAX_CONNECTIONS) {
        set_error(s, "%s(%s): all %d connections are open", entry_name(entry),
                  text_or_null(location), QSIM_MAX_CONNECTIONS);
        return QSIM_ERR_TOO_MANY;
    }
    std::unique_ptr<Connection> c(new Connection);
    // The handle, client id and local id are each a base plus this one ordinal, so the connection
    // with ordinal 3 gets HANDLE_BASE + 3. Closing doesn't lower the counter.
    c->ordinal = s.next_ordinal++;
    c->handle = HANDLE_BASE + c->ordinal;
    c->client_id = QSIM_CLIENT_ID_BASE + c->ordinal;
    c->location = location ? location : "";
    c->adapter_name = adapter ? adapter : "";
    // Before its firmware is loaded the probe reports what its flash holds.
    c->image = s.flash;
    c->local_id = QSIM_LOCAL_ID_BASE + c->ordinal;
    c->memory.assign(c->image.regions);
    c->state = QSIM_STATE_NO_FIRMWARE;
    fill_state_block(*c);
    *h = c->handle;
    // std::move is just a cast here: the pointer leaves c inside the assignment itself, after
    // c->handle has been read as the key. From then on the map owns the connection.
    s.connections[c->handle] = std::move(c);
    return 0;
}

// Common path of both send entry points; `entry` keeps their faults, counts and records apart. The
// checks run in a fixed order and the first failure wins, because each later one is skipped once r
// is not 0. Failed sends are recorded as well, but the firmware sees a message only when r is
// still 0.
int32_t send_message(Simulator& s, int32_t entry, uint32_t h, uint32_t peer, uint32_t type,
                     const void* buffer, uint32_t length, uint32_t* sent) {
    int32_t r = injected(s, entry, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, entry, h, r);
    // Tested before the buffer, so an oversized length with a null buffer answers
    // QSIM_ERR_TOO_LARGE and not QSIM_ERR_PARAM.
    if (r == 0 && length > QSIM_MAX_SEND) {
        set_error(s, "%s(h=0x%08x): %u bytes, at most %u fit a message", entry_name(entry), h,
                  length, QSIM_MAX_SEND);
        r = QSIM_ERR_TOO_LARGE;
    }
    // A null buffer is fine for an empty message.
    if (r == 0 && length && !buffer) {
        set_error(s, "%s(h=0x%08x): null buffer for %u bytes", entry_name(entry), h, length);
        r = QSIM_ERR_PARAM;
    }
    if (r == 0 && c->unplugged) {
        set_error(s, "%s(h=0x%08x): %s", entry_name(entry), h, c->unplug_text.c_str());
        r = c->unplug_code;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    qsim_message_info info{h, peer, type, length, r};
    // The info keeps the length the caller gave, while the recorded content is cut to zero bytes
    // for these two errors. A send of QSIM_MAX_SEND + 1 bytes is thus recorded with that length
    // and no content.
    record_message(s, s.sent, s.sent_total, info, r == QSIM_ERR_PARAM ? nullptr : bytes,
                   r == QSIM_ERR_TOO_LARGE || r == QSIM_ERR_PARAM ? 0 : length);
    // The call is counted in every case; the answer of count_call decides whether its details are
    // formatted and kept.
    if (count_call(s, entry)) keep_call(s, entry, h, r, "peer=0x%08x type=0x%x length=%u", peer, type, length);
    if (r != 0) return r;
    if (sent) *sent = length;
    // The firmware handles the message within this call, still under the lock and after the send
    // was recorded.
    firmware_receive(s, *c, type, bytes, length);
    return 0;
}

}  // namespace

extern "C" {

QSIM_API const char* QSIM_CALL BRQ_Get_Version(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // This call has no connection, so faults are looked up and the call is recorded with handle 0.
    // A fault shows as a null result, recorded as -1.
    const bool fail = injected(s, QSIM_BRQ_Get_Version, 0) != 0;
    record_call(s, QSIM_BRQ_Get_Version, 0, fail ? -1 : 0, "");
    return fail ? nullptr : "qlx770_io simulated probe 1.0";
}

// The number of open connections.
QSIM_API int32_t QSIM_CALL BRQ_Get_Status(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // An injected code takes the place of the count.
    int32_t r = injected(s, QSIM_BRQ_Get_Status, 0);
    if (r == 0) r = static_cast<int32_t>(s.connections.size());
    record_call(s, QSIM_BRQ_Get_Status, 0, r, "");
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Create(uint32_t first, uint32_t second, uint32_t* h) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Create, 0);
    if (r == 0) {
        // The two numbers become the location text, so 1 and 2 give "create:1,2". The adapter name
        // is left empty.
        const std::string location = format_text("create:%u,%u", first, second);
        r = open_connection(s, QSIM_BRQ_IO_Create, location.c_str(), "", h);
    }
    // *h is read only on success, since h itself may be the null pointer that open_connection
    // refused.
    record_call(s, QSIM_BRQ_IO_Create, r == 0 ? *h : 0, r,
                record_text(s, "first=0x%08x second=0x%08x", first, second));
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Open(const char* location, const char* adapter_name,
                                       uint32_t* h) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Open, 0);
    // Refused here because open_connection would take a null location as an empty one. A null
    // adapter name is accepted that way.
    if (r == 0 && !location) {
        set_error(s, "BRQ_IO_Open: null location");
        r = QSIM_ERR_PARAM;
    }
    if (r == 0) r = open_connection(s, QSIM_BRQ_IO_Open, location, adapter_name, h);
    record_call(s, QSIM_BRQ_IO_Open, r == 0 ? *h : 0, r,
                record_text(s, "location=%s adapter=%s", text_or_null(location),
                            text_or_null(adapter_name)));
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Close(uint32_t h) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Close, h);
    if (r == 0 && connection_or_error(s, QSIM_BRQ_IO_Close, h, r)) {
        // Erasing destroys the connection, so pointers to it are invalid from here on. The
        // remembered lookup is dropped right after, under the same lock, before another entry
        // point can run.
        s.connections.erase(h);
        forget_found_connection(s);
    }
    record_call(s, QSIM_BRQ_IO_Close, h, r, "");
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Send(uint32_t h, uint32_t peer, uint32_t type,
                                       const void* buffer, uint32_t length) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return send_message(s, QSIM_BRQ_IO_Send, h, peer, type, buffer, length, nullptr);
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Send_V2(uint32_t h, uint32_t peer, uint32_t type,
                                          const void* buffer, uint32_t length, uint32_t* sent) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return send_message(s, QSIM_BRQ_IO_Send_V2, h, peer, type, buffer, length, sent);
}

// 0 when a message is queued, -9 when none (value is only recorded).
QSIM_API int32_t QSIM_CALL BRQ_IO_Receive_Ready(uint32_t h, uint32_t value) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Receive_Ready, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Receive_Ready, h, r);
    // The queue alone decides here; the unplugged state is reported by sending and receiving.
    if (r == 0 && c->queue.empty()) {
        set_error(s, "BRQ_IO_Receive_Ready(h=0x%08x): no message queued", h);
        r = QSIM_NO_MESSAGE;
    }
    if (count_call(s, QSIM_BRQ_IO_Receive_Ready)) keep_call(s, QSIM_BRQ_IO_Receive_Ready, h, r, "value=0x%08x", value);
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Receive(uint32_t h, uint32_t* sender, uint32_t* type,
                                          void* buffer, uint32_t capacity, uint32_t* length,
                                          int32_t timeout_ms) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    const int32_t entry = QSIM_BRQ_IO_Receive;
    int32_t r = injected(s, entry, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, entry, h, r);
    // The sender slot is optional, and the buffer may be null when the capacity is 0.
    if (r == 0 && (!type || !length || (capacity && !buffer))) {
        set_error(s, "BRQ_IO_Receive(h=0x%08x): null type, length or buffer", h);
        r = QSIM_ERR_PARAM;
    }
    // Comes before the queue test, so messages still queued are not delivered once the connection
    // is unplugged.
    if (r == 0 && c->unplugged) {
        set_error(s, "BRQ_IO_Receive(h=0x%08x): %s", h, c->unplug_text.c_str());
        r = c->unplug_code;
    }
    if (r == 0 && c->queue.empty()) {
        // Even if the flood queues messages now, this call still answers that there is none; a
        // later receive finds them.
        if (fault_active(s, QSIM_FAULT_FLOOD, h)) firmware_flood(s, *c);
        set_error(s, "BRQ_IO_Receive(h=0x%08x): no message queued", h);
        r = QSIM_NO_MESSAGE;
    }
    uint32_t delivered = 0;
    if (r == 0) {
        // m refers to the element inside the queue, so everything that uses it must come before
        // the pop below.
        const Message& m = c->queue.front();
        const uint32_t size = static_cast<uint32_t>(m.size);
        uint32_t reported = size;
        bool oversize_fault = false;
        // Asked only when a message is there to deliver, so an empty queue doesn't use up the
        // fault. It changes the length told to the caller, not the number of bytes copied.
        if (FaultSlot* f = fault_fires(s, QSIM_FAULT_OVERSIZE, h)) {
            reported = f->fault.value;
            oversize_fault = true;
        }
        // A 100-byte message with capacity 64 is dropped, and *type and *length stay unset. With
        // the oversize fault the same message delivers its first 64 bytes and *length takes the
        // fault's value.
        if (size > capacity && !oversize_fault) {
            set_error(s, "BRQ_IO_Receive(h=0x%08x): message of %u bytes dropped, capacity %u", h,
                      size, capacity);
            r = QSIM_ERR_TOO_LARGE;
        } else {
            delivered = size < capacity ? size : capacity;
            // Skipped for 0 bytes, where the buffer may be null.
            if (delivered) std::memcpy(buffer, m.data(), delivered);
            *type = m.type;
            *length = reported;
            if (sender) *sender = 0;
            qsim_message_info info{h, 0, m.type, reported, 0};
            record_message(s, s.received, s.received_total, info, m.data(), delivered);
        }
        // Runs for dropped messages too, so a message that didn't fit is not offered again.
        c->queue.pop();
    }
    if (count_call(s, entry))
        keep_call(s, entry, h, r, "capacity=%u timeout=%d delivered=%u", capacity, timeout_ms, delivered);
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Local_Id, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Local_Id, h, r);
    if (r == 0 && !id) {
        set_error(s, "BRQ_IO_Local_Id(h=0x%08x): null id slot", h);
        r = QSIM_ERR_PARAM;
    }
    if (r == 0) *id = c->local_id;
    record_call(s, QSIM_BRQ_IO_Local_Id, h, r, "");
    return r;
}

// Answers the state, not an error code; an unknown handle answers
// QSIM_ERR_HANDLE, which opening takes as a state it refuses.
QSIM_API int32_t QSIM_CALL BRQ_IO_Get_State(uint32_t h, void** block) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Get_State, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Get_State, h, r);
    if (r == 0) {
        // From here r carries the state. The block pointer leads into the connection itself, so it
        // is valid until the connection is closed; outside the loader state, or for an image
        // without a loader block, the caller gets null.
        r = c->state;
        if (block)
            *block = c->state == QSIM_STATE_LOADER && c->image.loader_block
                         ? static_cast<void*>(&c->block)
                         : nullptr;
    }
    record_call(s, QSIM_BRQ_IO_Get_State, h, r, "");
    return r;
}

QSIM_API const char* QSIM_CALL BRQ_Get_Error(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // No fault is checked and no error is set here, so asking for the text doesn't replace it.
    record_call(s, QSIM_BRQ_Get_Error, 0, 0, "");
    return s.error;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Get_Feature_Array(uint32_t h, void* buffer, uint32_t capacity,
                                                    uint32_t* count) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Get_Feature_Array, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Get_Feature_Array, h, r);
    if (r == 0 && (!count || (capacity && !buffer))) {
        set_error(s, "BRQ_IO_Get_Feature_Array(h=0x%08x): null buffer or count", h);
        r = QSIM_ERR_PARAM;
    }
    uint32_t bytes = 0;
    if (r == 0) {
        // Whole words only, as many as fit.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        for (uint32_t w : c->image.features) {
            // bytes grows only after at least 4 were left, so the subtraction can't wrap. Capacity
            // 10 takes two words and reports 8; capacity 0 reports 0, whatever the image holds.
            if (capacity - bytes < 4) break;
            // Lowest byte first on any host: 0x11223344 is stored as 44 33 22 11.
            for (int i = 0; i < 4; ++i) out[bytes + i] = static_cast<uint8_t>(w >> (8 * i));
            bytes += 4;
        }
        *count = bytes;
    }
    record_call(s, QSIM_BRQ_IO_Get_Feature_Array, h, r,
                record_text(s, "capacity=%u count=%u", capacity, bytes));
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Load_Application(uint32_t h, const char* path,
                                                   uint32_t feature) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Load_Application, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Load_Application, h, r);
    if (r == 0 && !path) {
        set_error(s, "BRQ_IO_Load_Application(h=0x%08x): null image path", h);
        r = QSIM_ERR_PARAM;
    }
    // The override replaces the caller's path, but a null path has already been refused by then.
    // This line runs for that case too, hence the empty string.
    const std::string file = s.image_override.empty() ? std::string(path ? path : "")
                                                      : s.image_override;
    if (r == 0) {
        Image image;
        std::string why;
        // Loads into a local image, so a file that fails to load leaves both the connection and
        // the flash as they were.
        if (load_image(file.c_str(), image, why)) {
            firmware_start(s, *c, image, file);
            // Connections opened later start from this copy, without the image's faults.
            s.flash = image;
            s.flash.faults.clear();
        } else {
            set_error(s, "BRQ_IO_Load_Application(h=0x%08x): %s", h, why.c_str());
            r = QSIM_ERR_IMAGE;
        }
    }
    // Records the path the caller passed, with the override added when one is set.
    record_call(s, QSIM_BRQ_IO_Load_Application, h, r,
                record_text(s, "path=%s feature=0x%08x%s%s", text_or_null(path), feature,
                            s.image_override.empty() ? "" : " override=",
                            s.image_override.c_str()));
    return r;
}

QSIM_API int32_t QSIM_CALL BRQ_IO_Get_Firmware_Version(uint32_t h, char* text) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    int32_t r = injected(s, QSIM_BRQ_IO_Get_Firmware_Version, h);
    Connection* c = nullptr;
    if (r == 0) c = connection_or_error(s, QSIM_BRQ_IO_Get_Firmware_Version, h, r);
    // The copy below includes the terminating zero. On failure the caller's buffer is not written.
    if (r == 0 && !text) {
        set_error(s, "BRQ_IO_Get_Firmware_Version(h=0x%08x): null text buffer", h);
        r = QSIM_ERR_PARAM;
    }
    // The image parser keeps the text within 127 characters: the host's
    // buffer is 128 bytes and its size is not passed.
    if (r == 0) std::memcpy(text, c->image.version.c_str(), c->image.version.size() + 1);
    record_call(s, QSIM_BRQ_IO_Get_Firmware_Version, h, r, "");
    return r;
}

}  // extern "C"
