/*
 * Reads back the record that the simulator adapter keeps of its calls, messages, events and
 * connections. attach loads the module and binds its query functions; until that succeeds, the
 * other methods return empty results or do nothing. A caller takes a mark before an action and
 * passes it to a since method afterwards, which walks the record from the marked positions up to
 * the present totals.
 */
#include "wire_tap.h"

#include <cstring>

#include "session.h"

#include "dynamic_library.h"

namespace qlx_console {

namespace {

template <typename Function>
bool bind(void* module, const char* name, Function& slot) {
    // slot is overwritten even when the symbol is missing, and is then null.
    slot = reinterpret_cast<Function>(qlx_os::find_symbol(module, name));
    return slot != nullptr;
}

}  // namespace

bool WireTap::attach(const std::string& adapter_path) {
    // The first successful attach lasts: a later call returns true without looking at its path.
    if (module_ != nullptr) return true;
    if (!file_exists(adapter_path)) return false;
    std::string error;
    void* module = qlx_os::load_library(adapter_path, error);
    if (module == nullptr) return false;
    // The chain stops at the first missing symbol, leaving later slots unbound. Hence module_ is
    // set only after all are found, and the methods test module_ rather than single slots.
    bool all = bind(module, "qsim_call_count", call_count_) && bind(module, "qsim_get_call", call_) &&
               bind(module, "qsim_sent_count", sent_count_) &&
               bind(module, "qsim_sent_message", sent_message_) &&
               bind(module, "qsim_received_count", received_count_) &&
               bind(module, "qsim_received_message", received_message_) &&
               bind(module, "qsim_event_count", event_count_) && bind(module, "qsim_get_event", event_) &&
               bind(module, "qsim_connection_count", connection_count_) &&
               bind(module, "qsim_connection_handle", connection_handle_) &&
               bind(module, "qsim_get_connection", connection_) &&
               bind(module, "qsim_set_recording", set_recording_);
    if (!all) {
        // A real adapter: wire details are simply not shown.
        qlx_os::free_library(module);
        return false;
    }
    // Kept loaded to the end of the process, so the record outlives the
    // library's own load and unload of the module at connect and disconnect.
    module_ = module;
    return true;
}

WireMark WireTap::mark() {
    WireMark mark;
    if (module_ == nullptr) return mark;
    mark.calls = call_count_();
    mark.sent = sent_count_();
    mark.received = received_count_();
    mark.events = event_count_();
    return mark;
}

std::vector<WireMessage> WireTap::messages_since(const WireMark& mark, size_t limit,
                                                 uint32_t keep_bytes) {
    std::vector<WireMessage> out;
    if (module_ == nullptr) return out;
    std::vector<uint8_t> buffer(keep_bytes);
    uint32_t sent = mark.sent;
    uint32_t received = mark.received;
    uint32_t sent_total = sent_count_();
    uint32_t received_total = received_count_();
    uint32_t calls = call_count_();
    // Sent and received messages lie in two separate lists; the call record supplies their common
    // order. For calls send, receive, send this takes sent n, received m, sent n + 1, where n and
    // m come from the mark. The limit counts messages returned, not calls visited.
    for (uint32_t index = mark.calls; index < calls && out.size() < limit; ++index) {
        qsim_call_record record;
        if (call_(index, &record) != QSIM_OK) break;
        bool is_send = record.entry == QSIM_BRQ_IO_Send || record.entry == QSIM_BRQ_IO_Send_V2;
        // A receive that failed is passed over without advancing received, so later receives stay
        // paired with their messages. Sends advance whatever their result, which is how refused
        // ones come to be listed.
        bool is_receive = record.entry == QSIM_BRQ_IO_Receive && record.result == QSIM_OK;
        if (!is_send && !is_receive) continue;
        qsim_message_info info;
        WireMessage message;
        int32_t got;
        if (is_send) {
            if (sent >= sent_total) continue;
            got = sent_message_(sent++, &info, buffer.data(), keep_bytes);
            message.to_probe = true;
        } else {
            if (received >= received_total) continue;
            got = received_message_(received++, &info, buffer.data(), keep_bytes);
            message.to_probe = false;
        }
        if (got != QSIM_OK) continue;
        message.type = info.type;
        message.result = info.result;
        message.length = info.length;
        // message.length keeps the full size while bytes holds at most keep_bytes: a 5000-byte
        // message with keep_bytes 256 has length 5000 and 256 bytes. The copy is needed because
        // the next round reuses buffer.
        uint32_t kept = info.length < keep_bytes ? info.length : keep_bytes;
        message.bytes.assign(buffer.begin(), buffer.begin() + kept);
        out.push_back(message);
    }
    return out;
}

std::vector<qsim_event> WireTap::events_since(const WireMark& mark, size_t limit) {
    std::vector<qsim_event> out;
    if (module_ == nullptr) return out;
    uint32_t total = event_count_();
    for (uint32_t index = mark.events; index < total && out.size() < limit; ++index) {
        qsim_event event;
        if (event_(index, &event) != QSIM_OK) break;
        // Ends the fixed-size text inside its array, so that callers can read it as a C string.
        event.text[sizeof event.text - 1] = '\0';
        out.push_back(event);
    }
    return out;
}

bool WireTap::connection(const std::string& service, qsim_connection_info& info) {
    if (module_ == nullptr) return false;
    uint32_t count = connection_count_();
    // Runs from the last index down, so among several connections to one service the one listed
    // last wins. The index is unsigned, so the loop stops at 0 and uses index - 1.
    for (uint32_t index = count; index > 0; --index) {
        uint32_t handle = connection_handle_(index - 1);
        if (handle == 0 || connection_(handle, &info) != QSIM_OK) continue;
        info.location[sizeof info.location - 1] = '\0';
        info.version[sizeof info.version - 1] = '\0';
        info.image_path[sizeof info.image_path - 1] = '\0';
        // An empty service accepts the first readable connection. info is filled before this test,
        // so after a false result it may hold one that did not match.
        if (service.empty() || service == info.location) return true;
    }
    return false;
}

bool WireTap::last_state_since(const WireMark& mark, int32_t& state) {
    if (module_ == nullptr) return false;
    bool found = false;
    uint32_t total = call_count_();
    for (uint32_t index = mark.calls; index < total; ++index) {
        qsim_call_record record;
        if (call_(index, &record) != QSIM_OK) break;
        if (record.entry != QSIM_BRQ_IO_Get_State) continue;
        // Later records overwrite earlier ones, which leaves the latest state query; without any,
        // state keeps the caller's value.
        state = record.result;
        found = true;
    }
    return found;
}

void WireTap::set_recording(bool on) {
    if (module_ != nullptr) set_recording_(on ? 1 : 0);
}

WireTap& wire_tap() {
    // Built at the first call and shared from then on, so a module attached through one caller
    // serves the others too.
    static WireTap tap;
    return tap;
}

}  // namespace qlx_console
