// What went over the wire, when the adapter is the simulated probe: the
// tool loads the same qlx770_io instance the library loads and reads what it
// recorded. With any other adapter the tap is simply absent.
#ifndef QLX_CONSOLE_WIRE_TAP_H
#define QLX_CONSOLE_WIRE_TAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "qlx770_sim.h"

namespace qlx_console {

struct WireMessage {
    bool to_probe = true;  // host to probe, else probe to host
    uint32_t type = 0;     // the message type (port) it travelled with
    int32_t result = 0;    // what the send answered (host to probe)
    uint32_t length = 0;   // whole length; bytes may hold less
    std::vector<uint8_t> bytes;
};

struct WireMark {
    uint32_t calls = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
    uint32_t events = 0;
};

class WireTap {
public:
    // Loads the module at adapter_path when it is the simulated probe (it
    // exports the inspection calls). False, and the tap stays absent, for
    // any other adapter or a missing file.
    bool attach(const std::string& adapter_path);
    bool available() const { return module_ != nullptr; }

    WireMark mark();
    // Messages after the mark in the order they crossed: the record of entry
    // point calls says which send or receive came when, so a call the probe
    // makes to the host while a host call waits shows up where it happened.
    // At most limit messages; each keeps at most keep_bytes of its bytes.
    std::vector<WireMessage> messages_since(const WireMark& mark, size_t limit = 1000,
                                            uint32_t keep_bytes = 4096);
    std::vector<qsim_event> events_since(const WireMark& mark, size_t limit = 1000);

    // The newest open connection whose location is service (any when empty).
    bool connection(const std::string& service, qsim_connection_info& info);
    // What the last BRQ_IO_Get_State after the mark answered: the probe's
    // state as the library saw it. False when none was recorded.
    bool last_state_since(const WireMark& mark, int32_t& state);
    // Records per message and call (on by default); off for long benchmarks.
    void set_recording(bool on);

private:
    void* module_ = nullptr;
    uint32_t(QSIM_CALL* call_count_)(void) = nullptr;
    int32_t(QSIM_CALL* call_)(uint32_t, qsim_call_record*) = nullptr;
    uint32_t(QSIM_CALL* sent_count_)(void) = nullptr;
    int32_t(QSIM_CALL* sent_message_)(uint32_t, qsim_message_info*, void*, uint32_t) = nullptr;
    uint32_t(QSIM_CALL* received_count_)(void) = nullptr;
    int32_t(QSIM_CALL* received_message_)(uint32_t, qsim_message_info*, void*,
                                          uint32_t) = nullptr;
    uint32_t(QSIM_CALL* event_count_)(void) = nullptr;
    int32_t(QSIM_CALL* event_)(uint32_t, qsim_event*) = nullptr;
    uint32_t(QSIM_CALL* connection_count_)(void) = nullptr;
    uint32_t(QSIM_CALL* connection_handle_)(uint32_t) = nullptr;
    int32_t(QSIM_CALL* connection_)(uint32_t, qsim_connection_info*) = nullptr;
    void(QSIM_CALL* set_recording_)(int32_t) = nullptr;
};

// The process-wide tap connect_session attaches before every connect, so the
// simulated probe stays loaded from the first connect to the end of the
// process and its record spans the library's loads and unloads of it.
WireTap& wire_tap();

}  // namespace qlx_console

#endif
