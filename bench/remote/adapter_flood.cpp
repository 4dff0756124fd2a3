// The network adapter's memory and receive time against a server that
// floods it with pushes, as figures (not a benchmark loop): each scenario
// once, in a process of its own, printing one line.
//   qlx_adapter_flood failures|empty|receive
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "client.h"
#include "remote/scripted_server.h"
#include "wire.h"

using namespace remote_test;
using namespace qlx_remote;
using Clock = std::chrono::steady_clock;

namespace {

const uint32_t H = 7;
const uint32_t OTHER = 8;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

std::unique_ptr<qlx_netadapter::Client> connected(const ScriptedServer& server) {
    qlx_netadapter::Config config;
    qlx_netadapter::split_server(server.address(), config.host, config.port);
    std::unique_ptr<qlx_netadapter::Client> c(new qlx_netadapter::Client(config));
    std::string why;
    int32_t code = 0;
    if (!c->start(why, code)) std::fprintf(stderr, "connect: %s\n", why.c_str());
    c->open_handle(H);
    c->open_handle(OTHER);
    return c;
}

bool ask_local_id(qlx_netadapter::Client& c) {
    FrameWriter w(c.frame(), MAX_FRAME, KIND_LOCAL_ID);
    w.u32(H);
    qlx_netadapter::ServerFrame reply;
    return c.exchange(w.finish(), nullptr, 0, KIND_LOCAL_ID | REPLY, "BRQ_IO_Local_Id",
                      c.config().request_timeout_ms, reply);
}

// The flood comes between the request and its reply, as in one call of
// the host's; bounded in count so that the old behaviour stays measurable.
int flood_during_a_call(const char* name, const Bytes& push, uint64_t count) {
    ScriptedServer server([&](ScriptedServer& s, uint16_t kind, const Bytes&) {
        return kind == KIND_LOCAL_ID && s.flood(push, count) && s.write(local_id_reply(1));
    }, 120000);
    std::unique_ptr<qlx_netadapter::Client> c = connected(server);
    const long before = resident_kib();
    const auto start = Clock::now();
    const bool answered = ask_local_id(*c);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %llu pushes sent of %llu, call %s after %.2f s, RSS +%ld KiB, "
                "queued cost %zu bytes, dropped %llu%s%s\n",
                name, static_cast<unsigned long long>(server.flooded()),
                static_cast<unsigned long long>(count), answered ? "answered" : "failed", seconds,
                resident_kib() - before, c->queued_cost(),
                static_cast<unsigned long long>(c->dropped_pushes()), answered ? "" : ": ",
                answered ? "" : c->lost_text().c_str());
    return 0;
}

// 100 k small messages for one handle arrive while the host waits on the
// other, whose one message comes last.
int receive_behind_a_queue() {
    const uint64_t many = 100000;
    ScriptedServer server([&](ScriptedServer& s, uint16_t kind, const Bytes&) {
        return kind == KIND_LOCAL_ID && s.write(local_id_reply(1)) &&
               s.flood(message_push(H, 4, u32_field(1)), many) &&
               s.write(message_push(OTHER, 4, u32_field(2)));
    }, 120000);
    std::unique_ptr<qlx_netadapter::Client> c = connected(server);
    ask_local_id(*c);
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[65556];
    std::string error;
    const auto start = Clock::now();
    const int32_t r = c->receive(OTHER, &sender, &type, buffer, sizeof buffer, &length, 60000, error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("receive with %llu messages queued for another handle: result %d, %.4f s\n",
                static_cast<unsigned long long>(many), r, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "failures")
        return flood_during_a_call("receive-failure pushes with 1 KiB texts",
                                   receive_failed_push(H, -5, std::string(1024, 'x')), 500000);
    if (what == "empty")
        return flood_during_a_call("empty messages", message_push(H, 0, {}), 4000000);
    if (what == "receive") return receive_behind_a_queue();
    std::fprintf(stderr, "usage: qlx_adapter_flood failures|empty|receive\n");
    return 1;
}
