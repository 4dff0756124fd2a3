// Process-wide state of the simulated probe: open connections (each with its
// own firmware instance), faults and the records the inspection API shows.
// One lock guards it all; no function of the simulator calls back into the
// host, so the lock is never taken twice on one thread.
#ifndef QSIM_SIMULATOR_H
#define QSIM_SIMULATOR_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image.h"
#include "qlx770_sim.h"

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

struct Message {
    uint32_t type;
    std::vector<uint8_t> bytes;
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
    std::deque<Message> queue;
    // Bodies of delivered messages, kept with their capacity for the next
    // answers, so that a steady exchange does not go back to the heap.
    std::vector<std::vector<uint8_t>> spare_bodies;
    std::vector<uint8_t> memory;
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

struct Simulator {
    std::mutex lock;
    std::map<uint32_t, std::unique_ptr<Connection>> connections;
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
    std::map<int32_t, uint32_t> event_kinds;
    std::vector<FaultSlot> faults;
    int32_t next_fault_id = 1;
    bool recording = true;
    // When set, every image load reads this file instead of the path given.
    std::string image_override;
    char error[768] = "no error";
};

Simulator& simulator();

// Handles are 0x00B10001 + ordinal, so a stray small integer is never one.
const uint32_t HANDLE_BASE = 0x00B10001u;

Connection* find_connection(Simulator& s, uint32_t h);
void set_error(Simulator& s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void record_call(Simulator& s, int32_t entry, uint32_t h, int32_t result, const std::string& args);
void record_event(Simulator& s, int32_t kind, const Connection& c, uint32_t value,
                  const std::string& text, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0);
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
FaultSlot* fault_fires(Simulator& s, int32_t kind, uint32_t h, int32_t entry = -1);
bool fault_active(Simulator& s, int32_t kind, uint32_t h);

// An empty message body, reusing a delivered one's storage when there is one.
std::vector<uint8_t> take_body(Connection& c, size_t capacity);
// Keeps a delivered body's storage for take_body (a few at most).
void give_back_body(Connection& c, std::vector<uint8_t>&& body);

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
