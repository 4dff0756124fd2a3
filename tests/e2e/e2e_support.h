// End-to-end tests: the real library (loaded as the shared object / DLL it
// ships as) talking through the real loader to the simulated probe. The
// tests reach the probe's control API by loading the same adapter module by
// name, which gives them the very instance the library loaded.
#ifndef QLX_TESTS_E2E_SUPPORT_H
#define QLX_TESTS_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "qlx770_sim.h"
#include "support/scratch_directory.h"
#include "support/sim_fault.h"
#include "support/wire_bytes.h"

namespace e2e {

using qlx_test::Bytes;
using qlx_test::be32;
using qlx_test::call_header;
using qlx_test::cat;
using qlx_test::hex;
using qlx_test::le16;
using qlx_test::le32;
using qlx_test::same_bytes;
using qlx_test::SimFault;

// What an adapter library's file name adds to its stem on this platform.
const char* adapter_suffix();
char separator();
// The directory the library and the probe's images lie in (the tests'
// working directory).
std::string bin_directory();
std::string in_bin(const std::string& file);

// Environment for the library under test (the Win32 environment block on
// Windows, where the library reads it).
void set_environment(const char* name, const char* value);
void unset_environment(const char* name);

// Whether a module of that file name is loaded in this process right now.
bool module_loaded(const std::string& file_name);

// The control API of the adapter module <stem>_io, loaded by name.
class Sim {
public:
    explicit Sim(const std::string& stem = "qlx770");
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    // Drops this test's own reference (the library may still hold one).
    void release();

    void reset() { reset_(); }
    int32_t set_fault(const qsim_fault& f) { return set_fault_(&f); }
    int32_t clear_faults() { return clear_fault_(0); }
    int32_t fault_fired(int32_t id) { return fault_fired_(id); }
    uint32_t connection_count() { return connection_count_(); }
    uint32_t connection_handle(uint32_t i) { return connection_handle_(i); }
    bool connection(uint32_t h, qsim_connection_info* info) { return connection_(h, info) == 0; }
    // The newest open connection (fails the test when there is none).
    qsim_connection_info newest();
    uint32_t entry_calls(int32_t entry) { return entry_calls_(entry); }
    uint32_t sent_count() { return sent_count_(); }
    // The index-th message the host sent, whole.
    Bytes sent(uint32_t index, qsim_message_info* info = nullptr);
    uint32_t received_count() { return received_count_(); }
    // The index-th message a receive handed to the host, whole.
    Bytes received(uint32_t index, qsim_message_info* info = nullptr);
    uint32_t event_kind_count(int32_t kind) { return event_kind_count_(kind); }
    int32_t queue_message(uint32_t h, uint32_t type, const Bytes& bytes) {
        return queue_message_(h, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // The adapter's text of its last failure (BRQ_Get_Error).
    std::string last_error() { return get_error_(); }

    // A fault on an entry point: fails its nth call from now with code and text.
    int32_t fail_entry(int32_t entry, const char* text, int32_t code = -10, uint32_t nth = 1);

private:
    void* module_;
    void (QSIM_CALL* reset_)();
    int32_t (QSIM_CALL* set_fault_)(const qsim_fault*);
    int32_t (QSIM_CALL* clear_fault_)(int32_t);
    int32_t (QSIM_CALL* fault_fired_)(int32_t);
    uint32_t (QSIM_CALL* connection_count_)();
    uint32_t (QSIM_CALL* connection_handle_)(uint32_t);
    int32_t (QSIM_CALL* connection_)(uint32_t, qsim_connection_info*);
    uint32_t (QSIM_CALL* entry_calls_)(int32_t);
    uint32_t (QSIM_CALL* sent_count_)();
    int32_t (QSIM_CALL* sent_message_)(uint32_t, qsim_message_info*, void*, uint32_t);
    uint32_t (QSIM_CALL* received_count_)();
    int32_t (QSIM_CALL* received_message_)(uint32_t, qsim_message_info*, void*, uint32_t);
    uint32_t (QSIM_CALL* event_kind_count_)(int32_t);
    int32_t (QSIM_CALL* queue_message_)(uint32_t, uint32_t, const void*, uint32_t);
    const char* (QSIM_CALL* get_error_)();
};

// A session over the device 3 probe touching every kind of message: the
// handshake, calls and replies on port 0, a call of the probe to the host
// and the host's reply, channel data, flow control, the probe's echo and
// the reset.
void run_every_kind_of_message(Sim& sim);

// Everything written to file descriptor 1 while it lives (printf of the
// library and of the test alike); text() ends the capture.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text();

private:
    std::string path_;
    int saved_;
    bool done_;
    std::string text_;
};

// Per-test scratch directory, used as the temporary directory (so the
// diagnostic log of each test is its own), and a clean log configuration.
class E2eTest : public ::testing::Test {
protected:
    E2eTest();
    std::string log_file(const std::string& service_stem, int number) const;
    // The log file's lines after its two opening lines, each without its
    // type letters and time stamp.
    std::vector<std::string> log_texts(const std::string& service_stem, int number) const;

    qlx_test::ScratchDirectory scratch_;
};

// The emulator name EMU_connect forms for a device number.
std::string device_name(int number);

}  // namespace e2e

#endif
