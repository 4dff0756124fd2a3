// A client handle opened on the simulated probe through the real adapter
// proxy and loader, the way service opening leaves it, plus the probe's
// records of what it saw.
#ifndef QLX_TESTS_SIM_SERVICE_H
#define QLX_TESTS_SIM_SERVICE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "adapter/io_adapter_proxy.h"
#include "platform/file_system.h"
#include "qlx770_sim.h"
#include "support/scripted_connection.h"
#include "support/sim_fault.h"

namespace qlx_test {

struct SimService {
    // Owned here and deleted by the destructor, which is why copying is ruled out below.
    RpcenvHandle* handle = new RpcenvHandle;
    EmuConnection record = {};
    uint32_t probe = 0;  // the simulator's connection handle

    explicit SimService(const char* image = "qlx770.bin") {
        // The simulator's records are shared by the whole process. Resetting them first lets a
        // test count messages and events from zero, but also means that two of these objects must
        // not be in use at once.
        qsim_reset();
        QZ_VRN::svc_initialize();
        auto* proxy = new QZ_VRN::BRQ::IOAdapterProxy;
        handle->adapter = proxy;
        std::string library = std::string("qlx770") + QZ_VRN::platform::adapter_library_suffix();
        if (!proxy->Load(library.c_str())) {
            // A constructor cannot use the fatal assertions, so a failure is recorded and the rest
            // skipped; the test body still runs.
            ADD_FAILURE() << "loading " << library << ": " << proxy->Get_Error_Text();
            return;
        }
        handle->connection = proxy->Open("qlx770:1", "brq_io");
        if (!handle->connection) {
            ADD_FAILURE() << "open: " << proxy->Get_Error_Text();
            return;
        }
        // The image is looked for in the working directory, so the tests must be started where it
        // lies.
        std::string path = (std::filesystem::current_path() / image).string();
        // Zero means success here, unlike Load above, which returns true.
        if (handle->connection->Load_Application(path.c_str(), 0x770) != 0) {
            ADD_FAILURE() << "load " << path << ": " << handle->connection->Get_Error_Text();
            return;
        }
        // Sending on a handle of kind 0 is refused, so this must be set before connect().
        handle->kind = QZ_VRN::RPCENV_KIND_CLIENT;
        handle->name = "qlx770:1";
        probe = qsim_connection_handle(0);
        record.pid = static_cast<uint16_t>(QZ_VRN::RPCENV_getpid(handle));
        record.handle = handle;
    }
    ~SimService() { delete handle; }
    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    // Kept apart from the constructor so that a test can install a fault that strikes the
    // handshake itself.
    bool connect() { return QZ_VRN::RPCENV_Client_Connect(handle) == 1; }

    // Returns a snapshot; call it again after further traffic.
    qsim_connection_info info() const {
        qsim_connection_info i = {};
        qsim_get_connection(probe, &i);
        return i;
    }
};

// What the host sent, as the probe recorded it.
struct Wire {
    uint32_t peer;
    uint32_t type;
    Bytes bytes;
};

inline Wire sent_message(uint32_t index) {
    qsim_message_info info = {};
    Bytes buffer(70000);
    EXPECT_EQ(0, qsim_sent_message(index, &info, buffer.data(), static_cast<uint32_t>(buffer.size())));
    // Cuts the buffer to the recorded length, so that a comparison covers exactly the bytes sent.
    buffer.resize(info.length < buffer.size() ? info.length : buffer.size());
    return Wire{info.peer, info.type, buffer};
}

// Needs at least one sent message: with none, the index would wrap round to the largest uint32_t.
inline Wire last_sent() { return sent_message(qsim_sent_count() - 1); }

}  // namespace qlx_test

#endif
