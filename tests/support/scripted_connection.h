// An adapter connection played by the test: it records every send and
// answers receives from a script, so the transport's exact bytes, its
// failures and the adapter's wrong answers can be shown without a probe.
#ifndef QLX_TESTS_SUPPORT_SCRIPTED_CONNECTION_H
#define QLX_TESTS_SUPPORT_SCRIPTED_CONNECTION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "adapter/io_adapter.h"
#include "rpc/svc_internal.h"
#include "rpcenv/rpcenv.h"
#include "support/wire_bytes.h"

namespace qlx_test {

// True while the scripted connection itself works: its own allocations are
// the test's, not the library's (see the allocation-counting test).
inline bool& inside_test_double() {
    static bool inside = false;
    return inside;
}

struct TestDoubleScope {
    bool saved;
    TestDoubleScope() : saved(inside_test_double()) { inside_test_double() = true; }
    ~TestDoubleScope() { inside_test_double() = saved; }
};

class ScriptedConnection : public QZ_VRN::BRQ::IOAdapter_Connection {
public:
    struct Sent {
        uint32_t peer;
        uint32_t type;
        Bytes bytes;
    };
    struct Incoming {
        int32_t result;   // what Receive answers
        uint32_t type;
        Bytes bytes;
        int64_t claimed;  // size reported; -1: the real size
    };

    // Called after every successful send; may queue the peer's answers.
    std::function<void(ScriptedConnection&, const Sent&)> on_send;
    std::vector<Sent> sent;
    std::deque<Incoming> incoming;
    std::vector<int32_t> receive_timeouts;
    int32_t send_result = 0;        // non-zero: every send fails with it
    int32_t empty_result = -9;      // Receive with nothing scripted
    int32_t local_id_result = 0;
    uint32_t local_id = 0x51;
    std::string error_text = "scripted adapter failure";
    uint32_t receive_calls = 0;
    // Written whole, unbounded, as an adapter that is not told a size does.
    std::string firmware_version;
    int32_t firmware_version_result = -1;

    void queue(uint32_t type, const Bytes& bytes) { incoming.push_back({0, type, bytes, -1}); }
    void queue_result(int32_t result) { incoming.push_back({result, 0, {}, -1}); }
    void queue_claim(uint32_t type, const Bytes& bytes, int64_t claimed) {
        incoming.push_back({0, type, bytes, claimed});
    }

    int32_t Local_Id(uint32_t* id) override {
        if (local_id_result == 0) *id = local_id;
        return local_id_result;
    }
    int32_t Get_State(void** block) override {
        *block = nullptr;
        return 0;
    }
    int32_t Send(uint32_t peer, uint32_t type, const void* buffer, uint32_t length,
                 uint32_t* count) override {
        TestDoubleScope scope;
        if (send_result != 0) {
            if (count) *count = 0;
            return send_result;
        }
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        sent.push_back(Sent{peer, type, Bytes(p, p + length)});
        if (count) *count = length;
        if (on_send) {
            Sent copy = sent.back();
            on_send(*this, copy);
        }
        return 0;
    }
    int32_t Receive_Ready(uint32_t) override { return -1; }
    int32_t Receive(uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,
                    uint32_t* length, int32_t timeout_ms) override {
        TestDoubleScope scope;
        ++receive_calls;
        receive_timeouts.push_back(timeout_ms);
        *sender = 0x5E5E5E5E;  // ignored by a client handle
        if (incoming.empty()) return empty_result;
        Incoming m = incoming.front();
        incoming.pop_front();
        if (m.result != 0) return m.result;
        size_t n = m.bytes.size() < capacity ? m.bytes.size() : capacity;
        if (n) std::memcpy(buffer, m.bytes.data(), n);
        *type = m.type;
        *length = m.claimed < 0 ? static_cast<uint32_t>(m.bytes.size())
                                : static_cast<uint32_t>(m.claimed);
        return 0;
    }
    const char* Get_Error_Text() override { return error_text.c_str(); }
    int32_t Get_Feature_Array(void*, uint32_t, uint32_t*) override { return -1; }
    int32_t Load_Application(const char*, uint32_t) override { return -1; }
    int32_t Get_Firmware_Version(char* text) override {
        if (firmware_version_result == 0) std::strcpy(text, firmware_version.c_str());
        return firmware_version_result;
    }
};

// A client handle over a scripted connection, opened the way service opening
// leaves it: kind 1, a client id, the registry initialised.
struct ScriptedService {
    ScriptedConnection connection;
    RpcenvHandle* handle;
    EmuConnection record;

    explicit ScriptedService(uint32_t client_id = 0x00C1D000) : handle(new RpcenvHandle) {
        QZ_VRN::svc_initialize();
        handle->kind = QZ_VRN::RPCENV_KIND_CLIENT;
        handle->connection = &connection;  // no adapter: the test owns the connection
        handle->client_id = client_id;
        record.id = 0;
        record.pid = static_cast<uint16_t>(connection.local_id);
        record.sid = 0;
        record.handle = handle;
    }
    ~ScriptedService() { delete handle; }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // Answers each call sent to port 0 with a reply of that sequence.
    void answer_calls(uint8_t status, const Bytes& results) {
        connection.on_send = [status, results](ScriptedConnection& c,
                                               const ScriptedConnection::Sent& s) {
            if (s.type != 0 || s.bytes.size() < 12 || s.bytes[7] != 1) return;
            uint16_t sequence = static_cast<uint16_t>(s.bytes[10] | (s.bytes[11] << 8));
            c.queue(s.bytes[8] | (s.bytes[9] << 8), cat({reply_header(status, sequence), results}));
        };
    }
};

}  // namespace qlx_test

#endif
