// Records and fault bookkeeping shared by the entry points and the firmware.
#include "simulator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qsim {

Simulator& simulator() {
    static Simulator instance;
    return instance;
}

Connection* find_connection(Simulator& s, uint32_t h) {
    auto it = s.connections.find(h);
    return it == s.connections.end() ? nullptr : it->second.get();
}

void set_error(Simulator& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.error, sizeof s.error, format, args);
    va_end(args);
}

std::string format_text(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string record_text(const Simulator& s, const char* format, ...) {
    if (!s.recording) return std::string();
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::vector<uint8_t> take_body(Connection& c, size_t capacity) {
    std::vector<uint8_t> body;
    if (!c.spare_bodies.empty()) {
        body = std::move(c.spare_bodies.back());
        c.spare_bodies.pop_back();
        body.clear();
    }
    body.reserve(capacity);
    return body;
}

void give_back_body(Connection& c, std::vector<uint8_t>&& body) {
    const size_t kept = 8;
    if (c.spare_bodies.size() < kept) c.spare_bodies.push_back(std::move(body));
}

void record_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const std::string& args) {
    if (entry >= 0 && entry < QSIM_ENTRY_COUNT) ++s.entry_calls[entry];
    ++s.call_total;
    if (!s.recording || s.calls.size() >= MAX_RECORDS) return;
    qsim_call_record r;
    std::memset(&r, 0, sizeof r);
    r.entry = entry;
    r.connection = h;
    r.result = result;
    std::snprintf(r.arguments, sizeof r.arguments, "%s", args.c_str());
    s.calls.push_back(r);
}

void record_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value,
                  const std::string& text, uint32_t w1, uint32_t w2, uint32_t w3) {
    ++s.event_total;
    ++s.event_kinds[kind];
    if (!s.recording || s.events.size() >= MAX_RECORDS) return;
    qsim_event e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    e.connection = c.handle;
    e.value = value;
    e.words[0] = w1;
    e.words[1] = w2;
    e.words[2] = w3;
    std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
    s.events.push_back(e);
}

void record_message(Simulator& s, std::vector<MessageRecord>& list, uint32_t& total,
                    const qsim_message_info& info, const uint8_t* bytes, uint32_t length) {
    ++total;
    if (!s.recording || list.size() >= MAX_RECORDS) return;
    MessageRecord r;
    r.info = info;
    if (bytes && length) r.bytes.assign(bytes, bytes + length);
    list.push_back(std::move(r));
}

static bool fault_applies(const FaultSlot& f, int32_t kind, uint32_t h, int32_t entry) {
    if (f.fault.kind != kind) return false;
    if (f.fault.connection != 0 && h != 0 && f.fault.connection != h) return false;
    return kind != QSIM_FAULT_ENTRY || f.fault.entry == entry;
}

FaultSlot* fault_fires(Simulator& s, int32_t kind, uint32_t h, int32_t entry) {
    FaultSlot* firing = nullptr;
    for (FaultSlot& f : s.faults) {
        if (!fault_applies(f, kind, h, entry)) continue;
        ++f.seen;
        const uint32_t nth = f.fault.nth ? f.fault.nth : 1;
        if (!firing && (f.seen == nth || (f.fault.sticky && f.seen > nth))) {
            ++f.fired;
            firing = &f;
        }
    }
    return firing;
}

bool fault_active(Simulator& s, int32_t kind, uint32_t h) {
    for (FaultSlot& f : s.faults)
        if (fault_applies(f, kind, h, -1)) return true;
    return false;
}

}  // namespace qsim
