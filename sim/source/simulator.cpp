// Records and fault bookkeeping shared by the entry points and the firmware.
#include "simulator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <new>

namespace qsim {

namespace {

// Not an object with a destructor at namespace scope: its destructor would
// be registered as an exit handler when the module loads, which is after
// any handler the host registered before connecting, and so would run
// before it. The state is released by the module's finaliser instead,
// which runs when the module is unloaded, and at the end of a process only
// once every exit handler and every destructor at namespace scope has run.
alignas(Simulator) unsigned char simulator_storage[sizeof(Simulator)];

__attribute__((destructor)) void release_simulator() { the_simulator->~Simulator(); }

}  // namespace

Simulator* const the_simulator = new (simulator_storage) Simulator();

namespace {

// Slots made with each connection, and the storage each starts with: a
// call, its reply and a probe call in between fit without allocating.
const size_t FIRST_SLOTS = 8;
const size_t FIRST_SLOT_STORAGE = 256;
// Storage above this (a hand-queued block of megabytes) is given back once
// its message is delivered; anything a send can carry is kept.
const size_t KEPT_SLOT_STORAGE = QSIM_MAX_SEND + 64;

}  // namespace

MessageQueue::MessageQueue() : slots_(FIRST_SLOTS) {
    for (Message& m : slots_) m.storage.resize(FIRST_SLOT_STORAGE);
}

uint8_t* MessageQueue::push(uint32_t type, size_t size) {
    if (count_ == slots_.size()) grow();
    size_t index = head_ + count_;
    if (index >= slots_.size()) index -= slots_.size();
    Message& m = slots_[index];
    if (m.storage.size() < size) m.storage.resize(size);
    m.type = type;
    m.size = size;
    ++count_;
    return m.storage.data();
}

void MessageQueue::push(uint32_t type, const uint8_t* bytes, size_t size) {
    uint8_t* room = push(type, size);
    if (size) std::memcpy(room, bytes, size);
}

void MessageQueue::shorten_back(size_t size) {
    size_t index = head_ + count_ - 1;
    if (index >= slots_.size()) index -= slots_.size();
    if (size < slots_[index].size) slots_[index].size = size;
}

void MessageQueue::pop() {
    Message& m = slots_[head_];
    if (m.storage.size() > KEPT_SLOT_STORAGE) std::vector<uint8_t>(FIRST_SLOT_STORAGE).swap(m.storage);
    if (++head_ == slots_.size()) head_ = 0;
    --count_;
}

// Oldest first again, then twice the slots: the new ones follow the newest.
void MessageQueue::grow() {
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
    slots_.resize(slots_.size() * 2);
}

Connection* find_connection_in_map(Simulator& s, uint32_t h) {
    auto it = s.connections.find(h);
    if (it == s.connections.end()) return nullptr;
    s.found_handle = h;
    s.found = it->second.get();
    return s.found;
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

void keep_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const char* format, ...) {
    qsim_call_record r;
    std::memset(&r, 0, sizeof r);
    r.entry = entry;
    r.connection = h;
    r.result = result;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r.arguments, sizeof r.arguments, format, args);
    va_end(args);
    s.calls.push_back(r);
}

namespace {

qsim_event& new_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value, EventWords words) {
    qsim_event e;
    std::memset(&e, 0, sizeof e);
    e.kind = kind;
    e.connection = c.handle;
    e.value = value;
    e.words[0] = words.w1;
    e.words[1] = words.w2;
    e.words[2] = words.w3;
    s.events.push_back(e);
    return s.events.back();
}

}  // namespace

void record_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const std::string& args) {
    if (count_call(s, entry)) keep_call(s, entry, h, result, "%s", args.c_str());
}

void record_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value,
                  const std::string& text, uint32_t w1, uint32_t w2, uint32_t w3) {
    if (count_event(s, kind)) keep_event(s, kind, c, value, EventWords{w1, w2, w3}, "%s", text.c_str());
}

void keep_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value, EventWords words,
                const char* format, ...) {
    qsim_event& e = new_event(s, kind, c, value, words);
    va_list args;
    va_start(args, format);
    std::vsnprintf(e.text, sizeof e.text, format, args);
    va_end(args);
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

FaultSlot* fault_fires_in_table(Simulator& s, int32_t kind, uint32_t h, int32_t entry) {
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

bool fault_active_in_table(Simulator& s, int32_t kind, uint32_t h) {
    for (FaultSlot& f : s.faults)
        if (fault_applies(f, kind, h, -1)) return true;
    return false;
}

}  // namespace qsim
