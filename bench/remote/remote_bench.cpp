// The remote path beside raw TCP on loopback, in one run: a u32 echo call
// through library -> qlxnet_io -> qlx_probe_server -> simulated probe
// against a TCP ping-pong of the same message sizes, and 60 KiB channel
// messages against TCP writes of 60 KiB (streamed, and each acknowledged).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qlx4xx_varp.h"
#include "remote/server_process.h"

namespace {

// The u32 echo's messages: 16 bytes to the probe, 12 back (client id, call
// or reply header, one XDR word).
const size_t CALL_BYTES = 16;
const size_t REPLY_BYTES = 12;
// 61440 bytes, the payload of both channel paths, so their byte rates can be compared directly.
const size_t CHANNEL_BYTES = 60 * 1024;

// ---- the remote path

struct Remote {
    // Owned by the static Remote, so the server process object outlives the disconnect at the end
    // of main.
    std::unique_ptr<remote_test::ServerProcess> server;
    EmuConnection connection = {};
    EmuConnection echo = {};
    bool ok = false;
};

// Sets up the remote path once, on the first call, and hands the same object to both remote
// benchmarks and to main. `started` is set before any step that can fail, so a failed setup is not
// tried again: ok stays false and each remote benchmark skips with an error.
Remote& remote() {
    static Remote r;
    static bool started = false;
    if (started) return r;
    started = true;
    r.server.reset(
        new remote_test::ServerProcess({"--adapter", "qlx770quiet", "--listen", "127.0.0.1:0"}));
    // Port 0 lets the system choose a free port, so the address is known only once the server
    // runs. It has to be in the environment before the connect below.
    const std::string address = r.server->address();
    setenv("QLXNET_SERVER", address.c_str(), 1);
    setenv("BRQ_LOG_ENABLE", "false", 1);
    if (EMU_connect_named_ex("qlxnet:0", "qlxnet.out", &r.connection) != 0) return r;
    r.echo = EMU_load_interface("echo", &r.connection, 0);
    r.ok = r.echo.id == 2;
    return r;
}

void rpc_u32_echo_remote(benchmark::State& state) {
    Remote& r = remote();
    if (!r.ok) return state.SkipWithError("no connection through the probe server");
    uint32_t in = 5, out = 0;
    for (auto _ : state) {
        // The argument goes up by one per call (5, 6, 7), so a reply left over from the call
        // before would not match and would end the run.
        if (clnt_call(&r.echo, 0, xdr_u_int, &in, xdr_u_int, &out, 25) != 0 || out != in)
            return state.SkipWithError("the echo failed");
        ++in;
    }
}

void channel_60k_remote(benchmark::State& state) {
    Remote& r = remote();
    if (!r.ok) return state.SkipWithError("no connection through the probe server");
    // Flow off: the probe keeps the data instead of echoing it, as in the
    // library's own channel benchmark.
    vexa_flow_control(r.connection.handle, 0, 0);
    std::vector<uint8_t> data(CHANNEL_BYTES, 0x5a);
    for (auto _ : state) {
        // Success is 1 here, unlike clnt_call above, which gives 0.
        if (vexa_send_data(r.connection.handle, 0, 0x11, 2, 3, static_cast<int32_t>(data.size()),
                           data.data()) != 1)
            return state.SkipWithError("a channel send failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CHANNEL_BYTES);
}

// ---- raw TCP on loopback: a thread that reads `request` bytes and answers
// with `reply` bytes (none: a plain stream)

bool read_all(int fd, uint8_t* p, size_t n) {
    // TCP keeps no message boundaries: one read may return 40 KiB of a 60 KiB request, and the
    // loop then asks for the other 20. A result of 0 means the peer closed, which counts as
    // failure even between messages; that is how the RawPeer thread comes to its end.
    while (n) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A connected pair of loopback sockets in one process. The benchmark drives the client end, and a
// thread owns the server end and closes it. The thread reads the sizes through `this`, so the
// object must stay in place until the destructor has joined it.
class RawPeer {
public:
    RawPeer(size_t request, size_t reply) : request_(request), reply_(reply) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        // sin_port is still 0, so the kernel picks the port and getsockname reads it back into `a`
        // for the connect.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        client_ = socket(AF_INET, SOCK_STREAM, 0);
        nodelay(client_);
        // Connecting before accepting works on one thread because the kernel completes the
        // handshake and parks the connection in the listen backlog.
        connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int server = accept(listener, nullptr, nullptr);
        close(listener);
        nodelay(server);
        thread_ = std::thread([this, server] {
            std::vector<uint8_t> in(request_), out(reply_, 0x33);
            // With reply_ at 0 the inner condition is false at once, so the thread only drains the
            // stream. Otherwise it answers once per full request.
            while (read_all(server, in.data(), in.size()))
                if (reply_ && !write_all(server, out.data(), out.size())) break;
            close(server);
        });
    }
    ~RawPeer() {
        // Must come before the join: the thread is normally blocked in read, and the shutdown
        // makes that read return 0 so the loop ends.
        shutdown(client_, SHUT_RDWR);
        close(client_);
        thread_.join();
    }
    int client() const { return client_; }

private:
    // Turns off Nagle's algorithm, which can hold back a small segment, such as the tail of a 60
    // KiB write, until earlier data is acknowledged. Both ends need it, as each sends.
    static void nodelay(int fd) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    size_t request_, reply_;
    int client_ = -1;
    std::thread thread_;
};

void raw_tcp(benchmark::State& state, size_t request, size_t reply) {
    RawPeer peer(request, reply);
    std::vector<uint8_t> out(request, 0x5a), in(reply ? reply : 1);
    for (auto _ : state) {
        // Without a reply an iteration ends when the kernel has taken the bytes, not when the peer
        // has read them. The stream figure is therefore paced by the peer only once the socket
        // buffers are full.
        if (!write_all(peer.client(), out.data(), out.size()) ||
            (reply && !read_all(peer.client(), in.data(), reply)))
            return state.SkipWithError("the raw peer failed");
    }
    // Counts the request direction only; the 12 reply bytes of the acknowledged variant are left
    // out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(request));
}

void rpc_u32_echo_raw_tcp(benchmark::State& state) { raw_tcp(state, CALL_BYTES, REPLY_BYTES); }
void channel_60k_raw_tcp_acked(benchmark::State& state) { raw_tcp(state, CHANNEL_BYTES, REPLY_BYTES); }
void channel_60k_raw_tcp_stream(benchmark::State& state) { raw_tcp(state, CHANNEL_BYTES, 0); }

}  // namespace

// Wall time, because much of the work happens in the server process or the peer thread, and the
// CPU time of the benchmark's own thread would miss it.
BENCHMARK(rpc_u32_echo_remote)->Name("rpc_u32_echo/remote")->UseRealTime();
BENCHMARK(rpc_u32_echo_raw_tcp)->Name("rpc_u32_echo/raw_tcp")->UseRealTime();
BENCHMARK(channel_60k_remote)->Name("channel_60k/remote")->UseRealTime();
BENCHMARK(channel_60k_raw_tcp_acked)->Name("channel_60k/raw_tcp_acked")->UseRealTime();
BENCHMARK(channel_60k_raw_tcp_stream)->Name("channel_60k/raw_tcp_stream")->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Remote& r = remote();
    if (r.ok) EMU_disconnect(&r.connection);
    benchmark::Shutdown();
    return 0;
}
