// Process-wide state of the simulated probe: open connections (each with its
// own firmware instance), faults and the records the inspection API shows.
// One lock guards it all; no function of the simulator calls back into the
// host, so the lock is never taken twice on one thread.
#ifndef QSIM_SIMULATOR_H
#define QSIM_SIMULATOR_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "qlx770_sim.h"
#include "target_memory.h"

namespace qsim {

// The state block as the host library reads it: two 32-bit words, then
// pointer-sized words (all 32-bit on the Windows build).
extern "C" {
typedef int32_t (QSIM_CALL *block_connect_fn)(uintptr_t context);
typedef int32_t (QSIM_CALL *block_access_fn)(uintptr_t context, uintptr_t first, uintptr_t second,
                                             uintptr_t third);
typedef int32_t (QSIM_CALL *block_start_fn)(uintptr_t context, uintptr_t entry);
typedef int32_t (QSIM_CALL *block_close_fn)(uintptr_t context);
}
struct StateBlock {
    uint32_t magic;
    uint32_t spare;
    uintptr_t context;
    block_connect_fn connect;
    block_access_fn write;
    block_access_fn read;
    block_access_fn fill;
    block_start_fn start;
    block_close_fn close;
};

// A message waiting for the host. Its storage outlives the message: the
// slot keeps it for the next one, so only a larger message allocates.
struct Message {
    uint32_t type = 0;
    size_t size = 0;
    std::vector<uint8_t> storage;
    const uint8_t* data() const { return storage.data(); }
};

// The messages a connection holds for the host, oldest first, in a ring of
// slots made when the connection opens. A steady exchange reuses the slots
// and their storage and never goes back to the heap; the ring grows only
// when more messages wait than it has slots.
class MessageQueue {
public:
    MessageQueue();
    // Room for `size` bytes at the back, for the caller to fill at once.
    uint8_t* push(uint32_t type, size_t size);
    void push(uint32_t type, const uint8_t* bytes, size_t size);
    // Cuts the newest message to `size` bytes (no longer than it is).
    void shorten_back(size_t size);
    Message& front() { return slots_[head_]; }
    void pop();
    void clear() { head_ = count_ = 0; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

private:
    void grow();
    std::vector<Message> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// A call the probe made to the host, waiting for the host's reply, and the
// host call it will answer then.
struct PendingCall {
    uint16_t sequence;       // of the probe's call
    uint16_t answer_port;    // reply port of the host's original call
    uint16_t answer_sequence;
};

struct Connection {
    uint32_t handle = 0;
    uint32_t ordinal = 0;
    std::string location;
    std::string adapter_name;
    std::string image_path;
    Image image;
    int32_t state = QSIM_STATE_NO_FIRMWARE;
    uint32_t client_id = 0;
    uint32_t local_id = 0;
    int32_t handshakes = 0;
    bool flow_on = true;
    MessageQueue queue;
    TargetMemory memory;
    uint16_t register_value = 0;
    uint32_t control_word = 0;
    StateBlock block{};
    bool loader_connected = false;
    uint32_t start_entry = 0;
    std::vector<PendingCall> pending;
    uint16_t next_sequence = 0;
    uint32_t refused = 0;
    bool unplugged = false;
    int32_t unplug_code = QSIM_ERR_UNPLUGGED;
    std::string unplug_text;
    uint32_t flood_sequence = 0;
    // Results of the call being served, before they go into the reply: the
    // largest fit, since a result never outgrows the message it answers
    // (an echoed block, a host reply's bytes with a word in front).
    uint8_t results[QSIM_MAX_SEND + 16];
};

struct FaultSlot {
    int32_t id;
    qsim_fault fault;
    uint32_t seen = 0;   // matching events so far
    uint32_t fired = 0;
    bool from_image = false;  // replaced when its connection loads another image
};

struct MessageRecord {
    qsim_message_info info;
    std::vector<uint8_t> bytes;
};

const size_t MAX_RECORDS = 100000;

// Every entry point takes the lock for a few hundred instructions and never
// waits while holding it: spinning (and yielding) costs a few instructions
// where a mutex's lock and unlock cost dozens.
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct Simulator {
    SpinLock lock;
    std::map<uint32_t, std::unique_ptr<Connection>> connections;
    // The connection found last: every exchange asks for the same one again.
    // Reset wherever a connection goes.
    uint32_t found_handle = 0;
    Connection* found = nullptr;
    uint32_t next_ordinal = 0;
    // What the probe's flash holds: features and version seen before a load.
    Image flash = default_image();
    uint32_t entry_calls[QSIM_ENTRY_COUNT] = {};
    std::vector<qsim_call_record> calls;
    uint32_t call_total = 0;
    std::vector<MessageRecord> sent, received;
    uint32_t sent_total = 0, received_total = 0;
    std::vector<qsim_event> events;
    uint32_t event_total = 0;
    uint32_t event_kinds[QSIM_EVENT_LOADER + 1] = {};
    std::vector<FaultSlot> faults;
    int32_t next_fault_id = 1;
    bool recording = true;
    // When set, every image load reads this file instead of the path given.
    std::string image_override;
    char error[768] = "no error";
};

// Made when the library loads, before any entry point can be called.
extern Simulator the_simulator;
inline Simulator& simulator() { return the_simulator; }

// Handles are 0x00B10001 + ordinal, so a stray small integer is never one.
const uint32_t HANDLE_BASE = 0x00B10001u;

Connection* find_connection_in_map(Simulator& s, uint32_t h);
inline Connection* find_connection(Simulator& s, uint32_t h) {
    return s.found != nullptr && s.found_handle == h ? s.found : find_connection_in_map(s, h);
}
inline void forget_found_connection(Simulator& s) { s.found = nullptr; }
void set_error(Simulator& s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void record_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const std::string& args);
void record_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value,
                  const std::string& text, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0);
// The same in two steps for the calls and events of every exchange: the
// count, inline, answers whether a record is kept; only then is keep_call or
// keep_event called, which formats the text straight into the record.
inline bool count_call(Simulator& s, int32_t entry) {
    if (entry >= 0 && entry < QSIM_ENTRY_COUNT) ++s.entry_calls[entry];
    ++s.call_total;
    return s.recording && s.calls.size() < MAX_RECORDS;
}
void keep_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
inline bool count_event(Simulator& s, int32_t kind) {
    ++s.event_total;
    if (kind >= 0 && kind <= QSIM_EVENT_LOADER) ++s.event_kinds[kind];
    return s.recording && s.events.size() < MAX_RECORDS;
}
struct EventWords {
    uint32_t w1, w2, w3;
};
void keep_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value, EventWords words,
                const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;
void record_message(Simulator& s, std::vector<MessageRecord>& list, uint32_t& total,
                    const qsim_message_info& info, const uint8_t* bytes, uint32_t length);
std::string format_text(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The text of a call or event record, formatted only when records are kept
// (the benchmarks turn recording off, and formatting is most of a call's cost).
std::string record_text(const Simulator& s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Counts an event of `kind` on connection h against every matching fault and
// answers the fault that fires now, or null. `entry` matters for
// QSIM_FAULT_ENTRY only.
// Every exchange asks several times; with no fault set (the common case)
// the answer is the test of an empty table.
FaultSlot* fault_fires_in_table(Simulator& s, int32_t kind, uint32_t h, int32_t entry);
bool fault_active_in_table(Simulator& s, int32_t kind, uint32_t h);
inline FaultSlot* fault_fires(Simulator& s, int32_t kind, uint32_t h, int32_t entry = -1) {
    return s.faults.empty() ? nullptr : fault_fires_in_table(s, kind, h, entry);
}
inline bool fault_active(Simulator& s, int32_t kind, uint32_t h) {
    return !s.faults.empty() && fault_active_in_table(s, kind, h);
}

// The firmware: consumes one message the host sent, queueing its answers.
void firmware_receive(Simulator& s, Connection& c, uint32_t type, const uint8_t* bytes,
                      uint32_t length);
// Queues a flood message (QSIM_FAULT_FLOOD).
void firmware_flood(Simulator& s, Connection& c);
// Applies a freshly loaded image to the connection.
void firmware_start(Simulator& s, Connection& c, const Image& image, const std::string& path);
void fill_state_block(Connection& c);

}  // namespace qsim

#endif
