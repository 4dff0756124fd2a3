// Our side of every workload, called through pointers taken with dlsym from
// libqlx4xx_varp.so loaded RTLD_LOCAL (and the simulated probe's control
// calls from qlx770_io.so, the same way). The library is linked -Bsymbolic, so
// its calls to its own exports stay inside it even though libtirpc, loaded
// into the same process, exports many of the same names.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "qlx4xx_varp.h"
#include "qlx4xx_varp_ext.h"
#include "qlx770_sim.h"
#include "workloads.h"

namespace bench {
namespace {

// The simulated probe's echo object: one u32 in, the same u32 back.
const char* const kEmulatorName = "qlx7709";  // must hold the main name's stem
const char* const kMainName = "qlx770.out";
const char* const kEchoObject = "echo";
const uint32_t kEchoMethod = 0;

struct Api {
#define QLX_BENCH_ENTRY(name) decltype(&::name) name = nullptr;
    QLX_BENCH_ENTRY(xdrmem_create)
    QLX_BENCH_ENTRY(xdrmem_getpos)
    QLX_BENCH_ENTRY(xdr_u_int)
    QLX_BENCH_ENTRY(xdr_wrapstring)
    QLX_BENCH_ENTRY(xdr_array)
    QLX_BENCH_ENTRY(xdr_vector)
    QLX_BENCH_ENTRY(xdr_opaque)
    QLX_BENCH_ENTRY(clnt_create)
    QLX_BENCH_ENTRY(clnt_destroy)
    QLX_BENCH_ENTRY(clnt_call)
    QLX_BENCH_ENTRY(qlx_call_raw)
    QLX_BENCH_ENTRY(EMU_connect_named)
    QLX_BENCH_ENTRY(EMU_disconnect)
    QLX_BENCH_ENTRY(EMU_load_interface)
    QLX_BENCH_ENTRY(EMU_getVEXAid)
    QLX_BENCH_ENTRY(vexa_send_data)
    QLX_BENCH_ENTRY(vexa_flow_control)
    QLX_BENCH_ENTRY(vexa_reset)
#undef QLX_BENCH_ENTRY
};

Api api;
void* library = nullptr;

std::string own_directory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    *slash = '\0';
    return path;
}

template <typename T>
void bind(T& slot, const char* name) {
    slot = reinterpret_cast<T>(dlsym(library, name));
}

std::string missing(const char* name) { return std::string("libqlx4xx_varp.so does not export ") + name; }

class OurCodec : public XdrCodec {
public:
    std::string name() const override { return "ours"; }

    bool u32_array(Direction direction, XdrData& data) override {
        XdrStream x{};
        open(x, direction, data);
        const uint32_t n = sizes().u32_count;
        uint32_t count = n;
        void* array = direction == Direction::encode ? data.values.data() : data.decoded_values.data();
        const bool ok = api.xdr_array(&x, &array, &count, n, sizeof(uint32_t), api.xdr_u_int) && count == n;
        close(x, direction, data);
        return ok;
    }

    bool string_array(Direction direction, XdrData& data) override {
        XdrStream x{};
        open(x, direction, data);
        const uint32_t n = sizes().string_count;
        uint32_t count = n;
        void* array = direction == Direction::encode ? data.strings.data() : data.decoded_strings.data();
        const bool ok = api.xdr_array(&x, &array, &count, n, sizeof(char*), api.xdr_wrapstring) && count == n;
        close(x, direction, data);
        return ok;
    }

    bool string_array_allocating(XdrData& data) override {
        XdrStream x{};
        open(x, Direction::decode, data);
        const uint32_t n = sizes().string_count;
        uint32_t count = n;
        void* array = data.allocated_strings.data();
        bool ok = api.xdr_array(&x, &array, &count, n, sizeof(char*), api.xdr_wrapstring) && count == n;
        XdrStream f{};
        api.xdrmem_create(&f, nullptr, 0, XDR_OP_FREE);
        ok = api.xdr_vector(&f, array, n, sizeof(char*), api.xdr_wrapstring) && ok;
        return ok;
    }

    bool opaque(Direction direction, XdrData& data) override {
        XdrStream x{};
        open(x, direction, data);
        uint8_t* block = direction == Direction::encode ? data.opaque.data() : data.decoded_opaque.data();
        const bool ok = api.xdr_opaque(&x, block, sizes().opaque_size);
        close(x, direction, data);
        return ok;
    }

private:
    static void open(XdrStream& x, Direction direction, XdrData& data) {
        api.xdrmem_create(&x, data.wire.data(), uint32_t(data.wire.size()),
                          direction == Direction::encode ? XDR_OP_ENCODE : XDR_OP_DECODE);
    }
    static void close(XdrStream& x, Direction direction, XdrData& data) {
        if (direction == Direction::encode) data.encoded_size = api.xdrmem_getpos(&x);
    }
};

// The simulated probe keeps a copy of every message and call unless told
// not to; that bookkeeping is not the library's cost (QLX_BENCH_RECORDING
// set keeps it, to see what the records cost). Loading the adapter
// library by the same path as the library does gives the same instance.
void* simulator = nullptr;

void quiet_simulator() {
    const std::string path = own_directory() + "/qlx770_io.so";
    simulator = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (simulator == nullptr) return;
    auto set_recording = reinterpret_cast<decltype(&qsim_set_recording)>(dlsym(simulator, "qsim_set_recording"));
    if (set_recording != nullptr && !std::getenv("QLX_BENCH_RECORDING")) set_recording(0);
}

// One connection to the simulated probe per process, shared by the RPC and
// channel workloads as a host debug stack would share it.
EmuConnection* probe_connection(std::string& why) {
    static EmuConnection connection{0xFFFF, 0, 0, nullptr};
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (api.EMU_connect_named == nullptr) {
            why = missing("EMU_connect_named");
            return nullptr;
        }
        quiet_simulator();
        connection = api.EMU_connect_named(kEmulatorName, kMainName);
    }
    if (connection.id == 0xFFFF || connection.handle == nullptr) {
        if (why.empty()) why = "EMU_connect_named to the simulated probe failed";
        return nullptr;
    }
    return &connection;
}

class OurEcho : public RpcEcho {
public:
    explicit OurEcho(EmuConnection object) : object_(object) {}

    bool call(uint32_t argument, uint32_t& result) override {
        uint32_t in = argument;
        uint32_t out = 0;
        const uint32_t status = api.clnt_call(&object_, kEchoMethod, api.xdr_u_int, &in, api.xdr_u_int, &out, 25);
        result = out;
        return status == RPC_OK;
    }

private:
    EmuConnection object_;
};

// The same echo through the raw call: the host encodes and decodes the
// word itself (most significant byte first, the order in force after the
// connect), as a binding in another language does.
class OurRawEcho : public RpcEcho {
public:
    explicit OurRawEcho(EmuConnection object) : object_(object) {}

    bool call(uint32_t argument, uint32_t& result) override {
        const uint8_t in[4] = {uint8_t(argument >> 24), uint8_t(argument >> 16), uint8_t(argument >> 8),
                               uint8_t(argument)};
        uint8_t out[4] = {};
        uint32_t length = 0;
        const uint32_t status = api.qlx_call_raw(&object_, kEchoMethod, in, sizeof in, out, sizeof out, &length);
        result = uint32_t(out[0]) << 24 | uint32_t(out[1]) << 16 | uint32_t(out[2]) << 8 | out[3];
        return status == RPC_OK && length == sizeof out;
    }

private:
    EmuConnection object_;
};

// Messages the simulated probe holds for the host on its newest connection;
// -1 when that cannot be asked. A channel that echoes while nobody drains
// would grow this without bound.
int64_t simulator_queued() {
    if (simulator == nullptr) return -1;
    auto count = reinterpret_cast<decltype(&qsim_connection_count)>(dlsym(simulator, "qsim_connection_count"));
    auto handle = reinterpret_cast<decltype(&qsim_connection_handle)>(dlsym(simulator, "qsim_connection_handle"));
    auto connection = reinterpret_cast<decltype(&qsim_get_connection)>(dlsym(simulator, "qsim_get_connection"));
    if (count == nullptr || handle == nullptr || connection == nullptr || count() == 0) return -1;
    qsim_connection_info info{};
    if (connection(handle(count() - 1), &info) != 0) return -1;
    return info.queued;
}

// The probe's share of a round trip: the very bytes clnt_call sends for the
// echo (client id, call header, the argument word), put straight to the
// simulated probe's adapter entry points on the library's own connection,
// and the reply taken back, with no library code in between. The RPC time
// of ours minus this one is what the library itself costs.
class ProbeOnlyEcho : public RpcEcho {
public:
    ProbeOnlyEcho(uint32_t handle, uint32_t client_id, uint16_t object, uint16_t reply_port,
                  decltype(&BRQ_IO_Send_V2) send, decltype(&BRQ_IO_Receive) receive)
        : handle_(handle), client_id_(client_id), object_(object), reply_port_(reply_port), send_(send),
          receive_(receive) {}

    bool call(uint32_t argument, uint32_t& result) override {
        uint8_t message[16];
        put_le32(message, client_id_);
        message[4] = uint8_t(object_);
        message[5] = uint8_t(object_ >> 8);
        message[6] = uint8_t(kEchoMethod);
        message[7] = 1;  // a call
        message[8] = uint8_t(reply_port_);
        message[9] = uint8_t(reply_port_ >> 8);
        message[10] = uint8_t(sequence_);
        message[11] = uint8_t(sequence_ >> 8);
        ++sequence_;
        message[12] = uint8_t(argument >> 24);
        message[13] = uint8_t(argument >> 16);
        message[14] = uint8_t(argument >> 8);
        message[15] = uint8_t(argument);
        uint32_t sent = 0;
        if (send_(handle_, 0, 0, message, sizeof message, &sent) != 0) return false;
        uint32_t sender = 0, type = 0, length = 0;
        if (receive_(handle_, &sender, &type, reply_, sizeof reply_, &length, 0) != 0) return false;
        if (length != 12 || reply_[3] != 2 || reply_[2] != 0) return false;
        result = uint32_t(reply_[8]) << 24 | uint32_t(reply_[9]) << 16 | uint32_t(reply_[10]) << 8 | reply_[11];
        return true;
    }

private:
    static void put_le32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }

    uint32_t handle_;
    uint32_t client_id_;
    uint16_t object_;
    uint16_t reply_port_;
    uint16_t sequence_ = 0;
    decltype(&BRQ_IO_Send_V2) send_;
    decltype(&BRQ_IO_Receive) receive_;
    uint8_t reply_[256];
};

class OurChannel : public ChannelSink {
public:
    OurChannel(RpcenvHandle* handle, uint32_t channel) : handle_(handle), channel_(channel) {}

    bool send(const uint8_t* data, int32_t length) override {
        return api.vexa_send_data(handle_, channel_, 1, 2, 3, length, data) == 1;
    }

private:
    RpcenvHandle* handle_;
    uint32_t channel_;
};

}  // namespace

bool our_library_load(std::string& why) {
    if (library != nullptr) return true;
    const std::string path = own_directory() + "/libqlx4xx_varp.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        why = error != nullptr ? error : path + ": dlopen failed";
        return false;
    }
#define QLX_BENCH_BIND(name) bind(api.name, #name);
    QLX_BENCH_BIND(xdrmem_create)
    QLX_BENCH_BIND(xdrmem_getpos)
    QLX_BENCH_BIND(xdr_u_int)
    QLX_BENCH_BIND(xdr_wrapstring)
    QLX_BENCH_BIND(xdr_array)
    QLX_BENCH_BIND(xdr_vector)
    QLX_BENCH_BIND(xdr_opaque)
    QLX_BENCH_BIND(clnt_create)
    QLX_BENCH_BIND(clnt_destroy)
    QLX_BENCH_BIND(clnt_call)
    QLX_BENCH_BIND(qlx_call_raw)
    QLX_BENCH_BIND(EMU_connect_named)
    QLX_BENCH_BIND(EMU_disconnect)
    QLX_BENCH_BIND(EMU_load_interface)
    QLX_BENCH_BIND(EMU_getVEXAid)
    QLX_BENCH_BIND(vexa_send_data)
    QLX_BENCH_BIND(vexa_flow_control)
    QLX_BENCH_BIND(vexa_reset)
#undef QLX_BENCH_BIND
    return true;
}

std::string our_library_byte_order() {
    static std::string order;
    if (!order.empty()) return order;
    if (api.xdrmem_create == nullptr || api.xdr_u_int == nullptr) return "unknown";
    // clnt_create switches the library to network order before its lookup;
    // with no probe connected the lookup fails and prints its failure, which
    // is not benchmark output.
    if (api.clnt_create != nullptr) {
        fflush(stdout);
        const int saved = dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        if (saved >= 0 && null_fd >= 0) dup2(null_fd, 1);
        EmuConnection* client = api.clnt_create("bench_byte_order_probe");
        fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            ::close(saved);
        }
        if (null_fd >= 0) ::close(null_fd);
        if (client != nullptr && api.clnt_destroy != nullptr) api.clnt_destroy(client);
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    XdrStream x{};
    api.xdrmem_create(&x, bytes, 4, XDR_OP_ENCODE);
    uint32_t word = 0x01020304;
    if (!api.xdr_u_int(&x, &word)) return "unknown";
    order = bytes[0] == 1 ? "network" : "host";
    return order;
}

std::unique_ptr<XdrCodec> make_our_codec(std::string& why) {
    if (!our_library_load(why)) return nullptr;
    const char* needed[] = {"xdrmem_create", "xdrmem_getpos", "xdr_u_int", "xdr_wrapstring", "xdr_array",
                            "xdr_opaque",    "xdr_vector"};
    const void* bound[] = {reinterpret_cast<void*>(api.xdrmem_create), reinterpret_cast<void*>(api.xdrmem_getpos),
                           reinterpret_cast<void*>(api.xdr_u_int),     reinterpret_cast<void*>(api.xdr_wrapstring),
                           reinterpret_cast<void*>(api.xdr_array),     reinterpret_cast<void*>(api.xdr_opaque),
                           reinterpret_cast<void*>(api.xdr_vector)};
    for (size_t i = 0; i < sizeof needed / sizeof needed[0]; ++i) {
        if (bound[i] == nullptr) {
            why = missing(needed[i]);
            return nullptr;
        }
    }
    return std::make_unique<OurCodec>();
}

std::unique_ptr<RpcEcho> make_our_rpc(std::string& why) {
    if (!our_library_load(why)) return nullptr;
    if (api.clnt_call == nullptr || api.EMU_load_interface == nullptr || api.xdr_u_int == nullptr) {
        why = missing(api.clnt_call == nullptr ? "clnt_call" : "EMU_load_interface");
        return nullptr;
    }
    EmuConnection* connection = probe_connection(why);
    if (connection == nullptr) return nullptr;
    const EmuConnection object = api.EMU_load_interface(kEchoObject, connection, 0);
    if (object.id == 0xFFFF) {
        why = std::string("the simulated probe has no object named ") + kEchoObject;
        return nullptr;
    }
    return std::make_unique<OurEcho>(object);
}

std::unique_ptr<RpcEcho> make_our_raw_rpc(std::string& why) {
    if (!our_library_load(why)) return nullptr;
    if (api.qlx_call_raw == nullptr || api.EMU_load_interface == nullptr) {
        why = missing(api.qlx_call_raw == nullptr ? "qlx_call_raw" : "EMU_load_interface");
        return nullptr;
    }
    EmuConnection* connection = probe_connection(why);
    if (connection == nullptr) return nullptr;
    const EmuConnection object = api.EMU_load_interface(kEchoObject, connection, 0);
    if (object.id == 0xFFFF) {
        why = std::string("the simulated probe has no object named ") + kEchoObject;
        return nullptr;
    }
    return std::make_unique<OurRawEcho>(object);
}

std::unique_ptr<RpcEcho> make_probe_only_rpc(std::string& why) {
    if (!our_library_load(why)) return nullptr;
    if (api.EMU_load_interface == nullptr) {
        why = missing("EMU_load_interface");
        return nullptr;
    }
    EmuConnection* connection = probe_connection(why);
    if (connection == nullptr) return nullptr;
    const EmuConnection object = api.EMU_load_interface(kEchoObject, connection, 0);
    if (object.id == 0xFFFF) {
        why = std::string("the simulated probe has no object named ") + kEchoObject;
        return nullptr;
    }
    auto count = reinterpret_cast<decltype(&qsim_connection_count)>(dlsym(simulator, "qsim_connection_count"));
    auto handle = reinterpret_cast<decltype(&qsim_connection_handle)>(dlsym(simulator, "qsim_connection_handle"));
    auto info_of = reinterpret_cast<decltype(&qsim_get_connection)>(dlsym(simulator, "qsim_get_connection"));
    auto send = reinterpret_cast<decltype(&BRQ_IO_Send_V2)>(dlsym(simulator, "BRQ_IO_Send_V2"));
    auto receive = reinterpret_cast<decltype(&BRQ_IO_Receive)>(dlsym(simulator, "BRQ_IO_Receive"));
    if (count == nullptr || handle == nullptr || info_of == nullptr || send == nullptr || receive == nullptr ||
        count() == 0) {
        why = "the simulated probe's control calls are not there";
        return nullptr;
    }
    qsim_connection_info info{};
    const uint32_t h = handle(count() - 1);
    if (info_of(h, &info) != 0) {
        why = "qsim_get_connection failed";
        return nullptr;
    }
    return std::make_unique<ProbeOnlyEcho>(h, info.client_id, object.id, connection->pid, send, receive);
}

std::unique_ptr<ChannelSink> make_our_channel(std::string& why) {
    if (!our_library_load(why)) return nullptr;
    if (api.vexa_send_data == nullptr || api.EMU_getVEXAid == nullptr) {
        why = missing("vexa_send_data");
        return nullptr;
    }
    EmuConnection* connection = probe_connection(why);
    if (connection == nullptr) return nullptr;
    const uint32_t channel = uint32_t(api.EMU_getVEXAid());
    // The probe echoes channel data while its flow is on, which it is from
    // start; off, it queues nothing that would have to be drained.
    if (api.vexa_flow_control == nullptr || api.vexa_flow_control(connection->handle, channel, 0) != 1) {
        why = "vexa_flow_control off failed";
        return nullptr;
    }
    auto sink = std::make_unique<OurChannel>(connection->handle, channel);
    const int64_t before = simulator_queued();
    std::vector<uint8_t> probe(sizes().channel_payload, 0x5A);
    if (!sink->send(probe.data(), int32_t(probe.size()))) {
        why = "vexa_send_data failed";
        return nullptr;
    }
    const int64_t after = simulator_queued();
    if (before >= 0 && after > before) {
        why = "the simulated probe queues channel data back with flow off";
        return nullptr;
    }
    return sink;
}

}  // namespace bench
