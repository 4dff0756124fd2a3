// The fifteen adapter entry points of qlxnet_io, each forwarded to the
// probe server. One connection to the server carries every handle opened
// through this library; it is made by the first BRQ_IO_Open and closed with
// the last handle. No thread, no socket and no Asio object exists before
// the first open, so loading the library starts nothing.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client.h"
#include "adapter/adapter_entry_points.h"
#include "dynamic_library.h"
#include "wire.h"

// The exports, from the adapter ABI's one list: a definition below with
// another signature does not compile.
QLX_ADAPTER_DECLARE_EXPORTS()

using namespace qlx_remote;
using namespace qlx_netadapter;
using namespace qlx_os;

namespace {

const char* const ADAPTER_VERSION = "qlxnet_io network adapter 1.0 (protocol version 1)";

// The host sees handles of this adapter's own: a server restarted, or its
// real adapter, may hand out numbers an earlier connection used, and a late
// call on an old handle must never reach the new connection.
struct Handle {
    uint32_t local;
    uint32_t server;
    // Set once the connection it was opened on is gone and a new one made:
    // every call on it answers the loss of the old one.
    bool stale;
    std::string lost_text;
};

struct Adapter {
    std::mutex lock;
    std::unique_ptr<Client> client;
    std::vector<Handle> handles;
    uint32_t next_local = 1;
    std::string error;
    std::string version;
};

Adapter& adapter() {
    static Adapter a;
    return a;
}

int32_t failed(Adapter& a, int32_t code, const std::string& text) {
    a.error = text;
    return code;
}

std::string conf_path() {
    static const int anchor = 0;
    return module_directory(&anchor) + path_separator() + "qlxnet.conf";
}

Handle* find_handle(Adapter& a, uint32_t local) {
    for (Handle& k : a.handles)
        if (k.local == local) return &k;
    return nullptr;
}

bool any_live_handle(const Adapter& a) {
    for (const Handle& k : a.handles)
        if (!k.stale) return true;
    return false;
}

uint32_t add_handle(Adapter& a, uint32_t server) {
    uint32_t local = a.next_local++;
    // Past the wrap, skip 0 and any value still in use.
    while (local == 0 || find_handle(a, local)) local = a.next_local++;
    a.handles.push_back(Handle{local, server, false, std::string()});
    return local;
}

void forget(Adapter& a, uint32_t local) {
    for (size_t i = 0; i < a.handles.size(); ++i)
        if (a.handles[i].local == local) {
            a.handles.erase(a.handles.begin() + static_cast<long>(i));
            break;
        }
    // The last handle gone, the server may serve the next client.
    if (!any_live_handle(a)) a.client.reset();
}

// The lost connection is given up; its handles stay known, answering its loss.
void give_up_client(Adapter& a) {
    for (Handle& k : a.handles)
        if (!k.stale) {
            k.stale = true;
            k.lost_text = a.client->lost_text();
        }
    a.client.reset();
}

// The connection a call goes over; null (with the error set) when there is
// none that works.
Client* usable(Adapter& a, int32_t& code) {
    if (!a.client) {
        code = failed(a, QLXNET_ERR_NOT_CONNECTED, "not connected to a probe server");
        return nullptr;
    }
    if (a.client->lost()) {
        code = failed(a, QLXNET_ERR_LOST, a.client->lost_text());
        return nullptr;
    }
    return a.client.get();
}

// The connection and the server's number for the host's handle; null (with
// the error set) when the handle is not open or its connection is gone.
Client* route(Adapter& a, uint32_t local, uint32_t& server, int32_t& code) {
    const Handle* k = find_handle(a, local);
    if (!k) {
        code = failed(a, QLXNET_ERR_PARAM, "no open connection with this handle");
        return nullptr;
    }
    if (k->stale) {
        code = failed(a, QLXNET_ERR_LOST, k->lost_text);
        return nullptr;
    }
    server = k->server;
    return usable(a, code);
}

std::string text_of(const TextView& t) { return std::string(t.data ? t.data : "", t.size); }

// A reply's result, with the server's error text taken over on failure.
int32_t result_of(Adapter& a, const ServerFrame& reply) {
    if (reply.result != 0) a.error = text_of(reply.error);
    return reply.result;
}

int32_t lost(Adapter& a) { return failed(a, QLXNET_ERR_LOST, a.client->lost_text()); }

// Sends a request made of the handle and up to two numbers.
int32_t simple_request(Adapter& a, uint16_t kind, uint32_t h, const uint32_t* numbers, int count,
                       const char* operation, ServerFrame& reply) {
    int32_t code = 0;
    uint32_t server = 0;
    Client* c = route(a, h, server, code);
    if (!c) return code;
    FrameWriter w(c->frame(), MAX_FRAME, kind);
    w.u32(server);
    for (int i = 0; i < count; ++i) w.u32(numbers[i]);
    if (!c->exchange(w.finish(), nullptr, 0, kind | REPLY, operation, c->config().request_timeout_ms,
                     reply))
        return lost(a);
    return 0;
}

int32_t open_connection(Adapter& a, uint16_t kind, const char* location, const char* name,
                        uint32_t first, uint32_t second, uint32_t* h) {
    if (!h) return failed(a, QLXNET_ERR_PARAM, "null handle slot");
    // A connection lost earlier is given up; its handles are dead.
    if (a.client && a.client->lost()) give_up_client(a);
    if (!a.client) {
        static const int anchor = 0;
        keep_module_loaded(&anchor);
        Config config;
        std::string why;
        if (!load_config(conf_path(), config, why)) return failed(a, QLXNET_ERR_CONNECT, why);
        std::unique_ptr<Client> c(new Client(config));
        int32_t code = 0;
        if (!c->start(why, code)) return failed(a, code, why);
        a.client = std::move(c);
    }
    Client* c = a.client.get();
    FrameWriter w(c->frame(), MAX_FRAME, kind);
    if (kind == KIND_OPEN) {
        w.text(location);
        w.text(name);
    } else {
        w.u32(first);
        w.u32(second);
    }
    ServerFrame reply;
    const char* operation = kind == KIND_OPEN ? "BRQ_IO_Open" : "BRQ_IO_Create";
    if (!c->exchange(w.finish(), nullptr, 0, kind | REPLY, operation,
                     c->config().request_timeout_ms, reply)) {
        const int32_t code = lost(a);
        if (!any_live_handle(a)) a.client.reset();
        return code;
    }
    if (reply.result != 0) {
        const int32_t code = result_of(a, reply);
        if (!any_live_handle(a)) a.client.reset();
        return code;
    }
    c->open_handle(reply.handle);
    *h = add_handle(a, reply.handle);
    return 0;
}

int32_t send_message(Adapter& a, uint32_t h, uint32_t peer, uint32_t type, const void* buffer,
                     uint32_t length, uint32_t* sent) {
    if (length > MAX_MESSAGE)
        return failed(a, QLXNET_ERR_PARAM,
                      std::to_string(length) + " bytes, at most 65556 fit a message");
    if (length && !buffer) return failed(a, QLXNET_ERR_PARAM, "null buffer for a message");
    int32_t code = 0;
    uint32_t server = 0;
    Client* c = route(a, h, server, code);
    if (!c) return code;
    uint8_t* frame = c->frame();
    encode_header(frame, KIND_SEND, 12 + length);
    put_le32(frame + HEADER_SIZE, server);
    put_le32(frame + HEADER_SIZE + 4, peer);
    put_le32(frame + HEADER_SIZE + 8, type);
    std::string error;
    const int32_t r = c->send(server, HEADER_SIZE + 12, buffer, length, error);
    if (sent) *sent = r == 0 ? length : 0;
    if (r != 0) a.error = error;
    return r;
}

int32_t load_application(Adapter& a, uint32_t h, const char* path, uint32_t feature) {
    if (!path) return failed(a, QLXNET_ERR_PARAM, "null image path");
    int32_t code = 0;
    uint32_t server = 0;
    Client* c = route(a, h, server, code);
    if (!c) return code;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) return failed(a, QLXNET_ERR_IMAGE, std::string("cannot open the image ") + path);
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return failed(a, QLXNET_ERR_IMAGE, std::string("cannot read the image ") + path);
    if (static_cast<unsigned long>(size) > MAX_IMAGE)
        return failed(a, QLXNET_ERR_IMAGE,
                      std::string("the image ") + path + " is larger than 64 MiB");
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* name = slash > backslash ? slash + 1 : backslash ? backslash + 1 : path;

    FrameWriter w(c->frame(), MAX_FRAME, KIND_LOAD);
    w.u32(server);
    w.u32(feature);
    w.u32(static_cast<uint32_t>(size));
    w.text(name);
    const size_t announced = w.finish();
    if (static_cast<uint32_t>(size) == 0) {
        ServerFrame reply;
        if (!c->exchange(announced, nullptr, 0, KIND_LOAD | REPLY, "an image upload",
                         c->config().load_timeout_ms, reply))
            return lost(a);
        return result_of(a, reply);
    }
    if (!c->post(announced, "an image upload")) return lost(a);
    uint32_t offset = 0;
    for (;;) {
        FrameWriter chunk(c->frame(), MAX_FRAME, KIND_IMAGE_DATA);
        chunk.u32(offset);
        uint8_t* room = chunk.reserve(IMAGE_CHUNK);
        const size_t n = std::fread(room, 1, IMAGE_CHUNK, file.get());
        chunk.shrink(IMAGE_CHUNK - n);
        // The file changed under us: the server waits for the announced
        // size, so the connection cannot go on.
        if (n == 0 || offset + n > static_cast<uint32_t>(size)) {
            c->abandon("an image upload", "the image changed while it was sent");
            return failed(a, QLXNET_ERR_IMAGE,
                          std::string("the image ") + path + " changed while it was sent");
        }
        offset += static_cast<uint32_t>(n);
        if (offset < static_cast<uint32_t>(size)) {
            if (!c->post(chunk.finish(), "an image upload")) return lost(a);
            continue;
        }
        ServerFrame reply;
        if (!c->exchange(chunk.finish(), nullptr, 0, KIND_LOAD | REPLY, "an image upload",
                         c->config().load_timeout_ms, reply))
            return lost(a);
        return result_of(a, reply);
    }
}

}  // namespace

extern "C" {

const char* QLX_CALL BRQ_Get_Version(void) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!a.client || a.client->lost()) return ADAPTER_VERSION;
    Client* c = a.client.get();
    FrameWriter w(c->frame(), MAX_FRAME, KIND_ADAPTER_VERSION);
    ServerFrame reply;
    if (!c->exchange(w.finish(), nullptr, 0, KIND_ADAPTER_VERSION | REPLY, "BRQ_Get_Version",
                     c->config().request_timeout_ms, reply)) {
        lost(a);
        return ADAPTER_VERSION;
    }
    a.version = std::string(ADAPTER_VERSION) + ", serving " +
                (reply.version_present ? text_of(reply.text) : std::string("an adapter without a version"));
    return a.version.c_str();
}

int32_t QLX_CALL BRQ_Get_Status(void) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    int32_t code = 0;
    Client* c = usable(a, code);
    if (!c) return code;
    FrameWriter w(c->frame(), MAX_FRAME, KIND_ADAPTER_STATUS);
    ServerFrame reply;
    if (!c->exchange(w.finish(), nullptr, 0, KIND_ADAPTER_STATUS | REPLY, "BRQ_Get_Status",
                     c->config().request_timeout_ms, reply))
        return lost(a);
    return reply.status;
}

int32_t QLX_CALL BRQ_IO_Create(uint32_t first, uint32_t second, uint32_t* h) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    return open_connection(a, KIND_CREATE, nullptr, nullptr, first, second, h);
}

int32_t QLX_CALL BRQ_IO_Open(const char* location, const char* adapter_name,
                             uint32_t* h) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    return open_connection(a, KIND_OPEN, location, adapter_name, 0, 0, h);
}

int32_t QLX_CALL BRQ_IO_Close(uint32_t h) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    const Handle* k = find_handle(a, h);
    if (!k) return failed(a, QLXNET_ERR_PARAM, "no open connection with this handle");
    int32_t result = 0;
    if (!k->stale && a.client && !a.client->lost()) {
        const uint32_t server = k->server;
        ServerFrame reply;
        result = simple_request(a, KIND_CLOSE, h, nullptr, 0, "BRQ_IO_Close", reply);
        if (result == 0) result = result_of(a, reply);
        // What the server pushed for it before its close must not reach a
        // later handle the server gives the same number.
        if (a.client) a.client->forget_handle(server);
    }
    forget(a, h);
    return result;
}

int32_t QLX_CALL BRQ_IO_Send(uint32_t h, uint32_t peer, uint32_t type,
                             const void* buffer, uint32_t length) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    return send_message(a, h, peer, type, buffer, length, nullptr);
}

int32_t QLX_CALL BRQ_IO_Send_V2(uint32_t h, uint32_t peer, uint32_t type,
                                const void* buffer, uint32_t length, uint32_t* sent) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    return send_message(a, h, peer, type, buffer, length, sent);
}

int32_t QLX_CALL BRQ_IO_Receive_Ready(uint32_t h, uint32_t value) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    ServerFrame reply;
    const int32_t r = simple_request(a, KIND_RECEIVE_READY, h, &value, 1, "BRQ_IO_Receive_Ready", reply);
    return r ? r : result_of(a, reply);
}

int32_t QLX_CALL BRQ_IO_Receive(uint32_t h, uint32_t* sender, uint32_t* type,
                                void* buffer, uint32_t capacity, uint32_t* length,
                                int32_t timeout_ms) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!type || !length || (capacity && !buffer))
        return failed(a, QLXNET_ERR_PARAM, "null type, length or buffer");
    int32_t code = 0;
    uint32_t server = 0;
    Client* c = route(a, h, server, code);
    if (!c) return code;
    std::string error;
    const int32_t r = c->receive(server, sender, type, static_cast<uint8_t*>(buffer), capacity, length,
                                 timeout_ms, error);
    if (r != 0) a.error = error;
    return r;
}

int32_t QLX_CALL BRQ_IO_Local_Id(uint32_t h, uint32_t* id) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!id) return failed(a, QLXNET_ERR_PARAM, "null id slot");
    ServerFrame reply;
    const int32_t r = simple_request(a, KIND_LOCAL_ID, h, nullptr, 0, "BRQ_IO_Local_Id", reply);
    if (r) return r;
    if (reply.result == 0) *id = reply.id;
    return result_of(a, reply);
}

// The state passes; a loader's state block does not: its functions live in
// the server's process.
int32_t QLX_CALL BRQ_IO_Get_State(uint32_t h, void** block) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (block) *block = nullptr;
    ServerFrame reply;
    const int32_t r = simple_request(a, KIND_STATE, h, nullptr, 0, "BRQ_IO_Get_State", reply);
    if (r) return -1;
    return reply.state;
}

const char* QLX_CALL BRQ_Get_Error(void) { return adapter().error.c_str(); }

int32_t QLX_CALL BRQ_IO_Get_Feature_Array(uint32_t h, void* buffer, uint32_t capacity,
                                          uint32_t* count) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!count || (capacity && !buffer)) return failed(a, QLXNET_ERR_PARAM, "null buffer or count");
    const uint32_t asked = capacity < MAX_FEATURE_BYTES ? capacity : MAX_FEATURE_BYTES;
    ServerFrame reply;
    const int32_t r = simple_request(a, KIND_FEATURES, h, &asked, 1, "BRQ_IO_Get_Feature_Array", reply);
    if (r) return r;
    if (reply.result == 0) {
        const size_t n = reply.size < asked ? reply.size : asked;
        if (n) std::memcpy(buffer, reply.data, n);
        *count = static_cast<uint32_t>(n);
    }
    return result_of(a, reply);
}

int32_t QLX_CALL BRQ_IO_Load_Application(uint32_t h, const char* path,
                                         uint32_t feature) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    return load_application(a, h, path, feature);
}

int32_t QLX_CALL BRQ_IO_Get_Firmware_Version(uint32_t h, char* text) {
    Adapter& a = adapter();
    std::lock_guard<std::mutex> guard(a.lock);
    if (!text) return failed(a, QLXNET_ERR_PARAM, "null text buffer");
    ServerFrame reply;
    const int32_t r = simple_request(a, KIND_FIRMWARE_VERSION, h, nullptr, 0,
                                     "BRQ_IO_Get_Firmware_Version", reply);
    if (r) return r;
    // The text field is at most 127 bytes: the host's buffer holds 128.
    if (reply.result == 0) {
        if (reply.text.size) std::memcpy(text, reply.text.data, reply.text.size);
        text[reply.text.size] = '\0';
    }
    return result_of(a, reply);
}

}  // extern "C"
