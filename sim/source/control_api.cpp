// Control and inspection for tests: faults, records, hand-queued messages,
// target memory. None of it is counted as an entry-point call.
#include <cstdio>
#include <cstring>

#include "simulator.h"

using namespace qsim;

namespace {

// Looks up one record for qsim_sent_message and qsim_received_message, which hold the lock while
// it runs. The index is held against the records kept, not the running total, so an index below
// the total can still be refused. info is required; buffer may be null only when capacity is 0.
int32_t copy_message(const std::vector<MessageRecord>& list, uint32_t index, qsim_message_info* info,
                     void* buffer, uint32_t capacity) {
    if (index >= list.size() || !info || (capacity && !buffer)) return QSIM_ERR_PARAM;
    const MessageRecord& r = list[index];
    *info = r.info;
    // A short buffer is no error: a 10-byte message read with capacity 4 gives 4 bytes and result
    // 0.
    const size_t n = r.bytes.size() < capacity ? r.bytes.size() : capacity;
    if (n) std::memcpy(buffer, r.bytes.data(), n);
    return 0;
}

// Handle 0 picks the entry with the highest key, which is the newest as long as handles grow. The
// map keeps ownership, so the pointer is good only while the caller holds the lock. Null means no
// such connection, or none at all.
Connection* connection_or_newest(Simulator& s, uint32_t h) {
    if (h != 0) return find_connection(s, h);
    return s.connections.empty() ? nullptr : s.connections.rbegin()->second.get();
}

}  // namespace

extern "C" {

QSIM_API int32_t QSIM_CALL qsim_set_fault(const qsim_fault* fault) {
    Simulator& s = simulator();
    // Each exported function here takes this lock before touching simulator state and keeps it
    // until it returns, so control calls never interleave. The helpers above rely on that and take
    // no lock themselves.
    std::lock_guard<SpinLock> guard(s.lock);
    // The range test needs the fault kinds to stay contiguous, 1 to 10 now; a kind added after the
    // last one must move the upper bound.
    if (!fault || fault->kind < QSIM_FAULT_ENTRY || fault->kind > QSIM_FAULT_CALL_BEFORE_REPLY)
        return QSIM_ERR_PARAM;
    // entry is checked for this kind alone. BRQ_Get_Error is excluded because it is the call that
    // hands out a fault's text.
    if (fault->kind == QSIM_FAULT_ENTRY && (fault->entry < 0 || fault->entry >= QSIM_ENTRY_COUNT ||
                                            fault->entry == QSIM_BRQ_Get_Error))
        return QSIM_ERR_PARAM;
    // The id is drawn only after the checks, so a refused fault uses none up.
    FaultSlot slot{s.next_fault_id++, *fault};
    // The caller may have filled all 160 bytes without a terminator. Only the stored copy is cut,
    // to 159 characters at most.
    slot.fault.text[sizeof slot.fault.text - 1] = '\0';
    s.faults.push_back(slot);
    return slot.id;
}

QSIM_API int32_t QSIM_CALL qsim_clear_fault(int32_t id) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // Ids are not rewound here, so an id cleared this way names no later fault until qsim_reset.
    if (id == 0) {
        s.faults.clear();
        return 0;
    }
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it)
        if (it->id == id) {
            // erase invalidates the iterator, so the loop must be left at once.
            s.faults.erase(it);
            return 0;
        }
    return QSIM_ERR_PARAM;
}

QSIM_API int32_t QSIM_CALL qsim_fault_fired(int32_t id) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // The count lives in the fault's slot and goes with it: read it before clearing the fault, or
    // the answer is -1.
    for (const FaultSlot& f : s.faults)
        if (f.id == id) return static_cast<int32_t>(f.fired);
    return -1;
}

QSIM_API void QSIM_CALL qsim_reset(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    s.connections.clear();
    forget_found_connection(s);
    s.next_ordinal = 0;
    s.flash = default_image();
    std::memset(s.entry_calls, 0, sizeof s.entry_calls);
    s.calls.clear();
    s.call_total = 0;
    s.sent.clear();
    s.received.clear();
    s.sent_total = s.received_total = 0;
    s.events.clear();
    s.event_total = 0;
    std::memset(s.event_kinds, 0, sizeof s.event_kinds);
    s.faults.clear();
    // Numbering restarts, so an id kept from before the reset may now name a different fault.
    s.next_fault_id = 1;
    // A benchmark that switched recording off has to do so again after each reset.
    s.recording = true;
    s.image_override.clear();
    std::snprintf(s.error, sizeof s.error, "no error");
}

QSIM_API uint32_t QSIM_CALL qsim_connection_count(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return static_cast<uint32_t>(s.connections.size());
}

QSIM_API uint32_t QSIM_CALL qsim_connection_handle(uint32_t index) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // Counts index down while walking in key order: index 2 passes two entries and returns the
    // third. Running off the end gives 0.
    for (const auto& entry : s.connections)
        if (index-- == 0) return entry.first;
    return 0;
}

QSIM_API int32_t QSIM_CALL qsim_get_connection(uint32_t h, qsim_connection_info* info) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = connection_or_newest(s, h);
    // The handle is judged first, so an unknown handle with a null info answers QSIM_ERR_HANDLE.
    if (!c) return QSIM_ERR_HANDLE;
    if (!info) return QSIM_ERR_PARAM;
    std::memset(info, 0, sizeof *info);
    info->handle = c->handle;
    info->ordinal = c->ordinal;
    info->client_id = c->client_id;
    info->local_id = c->local_id;
    info->probe_port = c->image.probe_port;
    info->state = c->state;
    info->handshakes = c->handshakes;
    info->flow_on = c->flow_on ? 1 : 0;
    info->queued = static_cast<uint32_t>(c->queue.size());
    info->refused = c->refused;
    info->pending_calls = static_cast<uint32_t>(c->pending.size());
    info->control_word = c->control_word;
    info->start_entry = c->start_entry;
    // Longer strings are cut to fit and still terminated; location keeps at most 127 characters.
    std::snprintf(info->location, sizeof info->location, "%s", c->location.c_str());
    std::snprintf(info->adapter_name, sizeof info->adapter_name, "%s", c->adapter_name.c_str());
    std::snprintf(info->image_path, sizeof info->image_path, "%s", c->image_path.c_str());
    std::snprintf(info->version, sizeof info->version, "%s", c->image.version.c_str());
    return 0;
}

QSIM_API uint32_t QSIM_CALL qsim_entry_calls(int32_t entry) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // An entry out of range reads as 0, the same as one never called.
    return entry >= 0 && entry < QSIM_ENTRY_COUNT ? s.entry_calls[entry] : 0;
}

QSIM_API uint32_t QSIM_CALL qsim_call_count(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // This can exceed the number of records kept, so a loop over qsim_get_call should also stop at
    // QSIM_ERR_PARAM.
    return s.call_total;
}

QSIM_API int32_t QSIM_CALL qsim_get_call(uint32_t index, qsim_call_record* record) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    if (!record || index >= s.calls.size()) return QSIM_ERR_PARAM;
    *record = s.calls[index];
    return 0;
}

QSIM_API uint32_t QSIM_CALL qsim_sent_count(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return s.sent_total;
}

QSIM_API int32_t QSIM_CALL qsim_sent_message(uint32_t index, qsim_message_info* info, void* buffer,
                                             uint32_t capacity) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return copy_message(s.sent, index, info, buffer, capacity);
}

QSIM_API uint32_t QSIM_CALL qsim_received_count(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return s.received_total;
}

QSIM_API int32_t QSIM_CALL qsim_received_message(uint32_t index, qsim_message_info* info,
                                                 void* buffer, uint32_t capacity) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return copy_message(s.received, index, info, buffer, capacity);
}

QSIM_API int32_t QSIM_CALL qsim_queue_message(uint32_t h, uint32_t type, const void* bytes,
                                              uint32_t length) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = connection_or_newest(s, h);
    if (!c) return QSIM_ERR_HANDLE;
    // An empty message may come with null bytes. 16777216 bytes is the largest length taken.
    if ((length && !bytes) || length > (1u << 24)) return QSIM_ERR_PARAM;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    c->queue.push(type, p, length);
    return 0;
}

QSIM_API int32_t QSIM_CALL qsim_clear_queue(uint32_t h) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = connection_or_newest(s, h);
    if (!c) return QSIM_ERR_HANDLE;
    // Counted before the clear. A count is never negative, so it can't be confused with
    // QSIM_ERR_HANDLE.
    const int32_t n = static_cast<int32_t>(c->queue.size());
    c->queue.clear();
    return n;
}

QSIM_API uint32_t QSIM_CALL qsim_event_count(void) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    return s.event_total;
}

QSIM_API int32_t QSIM_CALL qsim_get_event(uint32_t index, qsim_event* event) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    if (!event || index >= s.events.size()) return QSIM_ERR_PARAM;
    *event = s.events[index];
    return 0;
}

QSIM_API uint32_t QSIM_CALL qsim_event_kind_count(int32_t kind) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // The bound relies on QSIM_EVENT_LOADER staying the last kind.
    return kind >= 0 && kind <= QSIM_EVENT_LOADER ? s.event_kinds[kind] : 0;
}

QSIM_API int32_t QSIM_CALL qsim_read_memory(uint32_t h, uint32_t address, void* buffer,
                                            uint32_t length) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = connection_or_newest(s, h);
    if (!c) return QSIM_ERR_HANDLE;
    // A null span means the range is refused, and this is tested even when length is 0.
    const uint8_t* source = c->memory.span(address, length);
    if ((length && !buffer) || !source) return QSIM_ERR_PARAM;
    if (length) std::memcpy(buffer, source, length);
    return 0;
}

QSIM_API int32_t QSIM_CALL qsim_write_memory(uint32_t h, uint32_t address, const void* buffer,
                                             uint32_t length) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    Connection* c = connection_or_newest(s, h);
    if (!c) return QSIM_ERR_HANDLE;
    uint8_t* target = c->memory.span(address, length);
    // Refusal comes before the copy, so a failed write leaves target memory unchanged.
    if ((length && !buffer) || !target) return QSIM_ERR_PARAM;
    if (length) std::memcpy(target, buffer, length);
    return 0;
}

QSIM_API void QSIM_CALL qsim_set_image_override(const char* path) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // A std::string can't be assigned from a null pointer, so null becomes the empty string, which
    // means no override.
    s.image_override = path ? path : "";
}

QSIM_API void QSIM_CALL qsim_set_recording(int32_t on) {
    Simulator& s = simulator();
    std::lock_guard<SpinLock> guard(s.lock);
    // Records already made stay; only the flag changes.
    s.recording = on != 0;
}

}  // extern "C"
