// Each workload of ours beside its reference, in one process:
//   qlx_bench [Google Benchmark flags]          timed runs
//   qlx_bench --list                            the case names
//   qlx_bench --count=CASE --iterations=N [--small]
//                                               set CASE up, run it N times,
//                                               time nothing: for callgrind,
//                                               which the bench script runs
//                                               at two N and differences.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "workloads.h"

namespace bench {
namespace {

// run may be called only after setup has answered with an empty string: the run functions
// dereference the shared codecs, echoes and channel without a null check.
struct Case {
    std::string name;
    std::function<std::string()> setup;  // empty answer: ready
    std::function<bool()> run;           // one operation
    int64_t items = 0;                   // per operation
    int64_t bytes = 0;                   // per operation
};

// Everything the cases share, made on first use so that a case whose piece
// of the library is missing skips and the others still run.
struct Shared {
    // Null when make_our_codec could not deliver; prepare_codec then answers with ours_why instead
    // of touching the codec.
    std::unique_ptr<XdrCodec> ours;
    std::unique_ptr<XdrCodec> tirpc;
    std::string ours_why;
    // Each codec has its own buffers, so prepare_codec can hold both encodings at once and compare
    // them.
    XdrData ours_data;
    XdrData tirpc_data;
    XdrData memcpy_data;
    // Set before the work starts, so a piece that could not be made is not tried again by the next
    // case's setup.
    bool made = false;

    std::unique_ptr<RpcEcho> our_rpc;
    std::unique_ptr<RpcEcho> tirpc_rpc;
    std::unique_ptr<RpcEcho> probe_rpc;
    std::unique_ptr<RpcEcho> raw_rpc;
    std::string raw_rpc_why;
    std::string our_rpc_why;
    std::string tirpc_rpc_why;
    std::string probe_rpc_why;
    bool rpc_made = false;

    std::unique_ptr<ChannelSink> channel;
    std::string channel_why;
    bool channel_made = false;
    Lines<uint8_t> payload;
    Lines<uint8_t> payload_copy;
    size_t payload_offset = 0;
    size_t worst_offset = 0;
    bool worst_found = false;
    // The payload starts `offset` bytes into a page of its own.
    const uint8_t* payload_at(size_t offset) const {
        // Rounds the buffer's address up to a page boundary: 0x1010 + 4095 is 0x200F, and clearing
        // the low twelve bits gives 0x2000. Rounding skips at most 4095 bytes and the offset adds
        // at most 4095 more, which the two spare pages allotted in make_channel cover.
        const uintptr_t page = (reinterpret_cast<uintptr_t>(payload.data()) + 4095) & ~uintptr_t(4095);
        return reinterpret_cast<const uint8_t*>(page) + offset;
    }
    const uint8_t* payload_data() const { return payload_at(payload_offset); }
    // The reference copy's destination for a payload at `offset` in its
    // page: 28 bytes past a 64-byte line, as the send area's payload lies
    // behind its 8-byte prefix room and 20-byte header, and half a page from
    // the source, clear of the distances where glibc's memcpy slows down.
    uint8_t* reference_at(size_t offset) {
        const uintptr_t page = (reinterpret_cast<uintptr_t>(payload_copy.data()) + 4095) & ~uintptr_t(4095);
        // For offset 0 this is 2048 + 28 = 2076. For offset 2048 the sum wraps to 0 and leaves 28.
        // The largest result is 4032 + 28 = 4060, so with the page rounding the copy still ends
        // inside the two spare pages.
        return reinterpret_cast<uint8_t*>(page) + (((offset + 2048) & 4095 & ~size_t(63)) + 28);
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

// Each XDR setup calls this, and the first call does the work for them all. It must come before
// any use of the codecs or their data.
void make_xdr() {
    Shared& s = shared();
    if (s.made) return;
    s.made = true;
    s.ours = make_our_codec(s.ours_why);
    // Before anything is encoded: the order the library runs in once
    // initialised, the order libtirpc always uses.
    if (s.ours) our_library_byte_order();
    s.tirpc = make_tirpc_codec();
    s.ours_data.make();
    s.tirpc_data.make();
    s.memcpy_data.make();
}

enum class Kind { u32, strings, opaque };

bool run_codec(XdrCodec& codec, Kind kind, Direction direction, XdrData& data) {
    switch (kind) {
        case Kind::u32: return codec.u32_array(direction, data);
        case Kind::strings: return codec.string_array(direction, data);
        case Kind::opaque: return codec.opaque(direction, data);
    }
    // Reached only with a value outside the enumeration; it then counts as a failed operation.
    return false;
}

// Encodes once with both libraries and checks they wrote the same bytes
// (when ours is in network order, the two wire formats are one), then
// decodes once and checks the objects came back whole.
std::string prepare_codec(bool ours, Kind kind, Direction direction) {
    make_xdr();
    Shared& s = shared();
    if (ours && !s.ours) return s.ours_why;
    XdrCodec& codec = ours ? *s.ours : *s.tirpc;
    XdrData& data = ours ? s.ours_data : s.tirpc_data;
    // The encode runs for a decode case too, since it fills the wire buffer that the decode reads.
    if (!run_codec(codec, kind, Direction::encode, data)) return codec.name() + ": encode failed";
    // In another byte order the two encodings differ rightly, so only network order is held
    // against libtirpc. This check overwrites the wire buffer of libtirpc's data, with the same
    // kind of content its own cases put there.
    if (ours && our_library_byte_order() == "network") {
        if (!run_codec(*s.tirpc, kind, Direction::encode, s.tirpc_data)) return "libtirpc: encode failed";
        // The sizes are compared first, so memcmp runs only over a length that both encoders
        // wrote.
        if (data.encoded_size != s.tirpc_data.encoded_size ||
            std::memcmp(data.wire.data(), s.tirpc_data.wire.data(), data.encoded_size) != 0)
            return "ours and libtirpc encode different bytes";
    }
    if (!run_codec(codec, kind, Direction::decode, data)) return codec.name() + ": decode failed";
    // Only the objects of the kind just decoded are compared; the other kinds may not have been
    // decoded yet.
    const std::string diff =
        data.compare_decoded(kind == Kind::u32, kind == Kind::strings, kind == Kind::opaque);
    if (!diff.empty()) return codec.name() + ": " + diff;
    (void)direction;
    return "";
}

// Encodes the strings (the decode's input), then decodes and frees once,
// checking each step.
std::string prepare_allocating(bool ours) {
    // This also proves the plain decode, so a failure after it points at the allocating path.
    const std::string why = prepare_codec(ours, Kind::strings, Direction::encode);
    if (!why.empty()) return why;
    Shared& s = shared();
    XdrCodec& codec = ours ? *s.ours : *s.tirpc;
    XdrData& data = ours ? s.ours_data : s.tirpc_data;
    if (!codec.string_array(Direction::encode, data)) return codec.name() + ": encode failed";
    if (!codec.string_array_allocating(data)) return codec.name() + ": allocating decode or free failed";
    const std::string diff = data.compare_allocated(true);
    if (!diff.empty()) return codec.name() + ": " + diff;
    return "";
}

// Makes all four echoes at once, so a counted run of a single RPC case carries the set-up of the
// other three as well. Each one that fails leaves its reason in a string of its own.
void make_rpc() {
    Shared& s = shared();
    if (s.rpc_made) return;
    s.rpc_made = true;
    s.our_rpc = make_our_rpc(s.our_rpc_why);
    s.tirpc_rpc = make_tirpc_rpc(s.tirpc_rpc_why);
    s.probe_rpc = make_probe_only_rpc(s.probe_rpc_why);
    s.raw_rpc = make_our_raw_rpc(s.raw_rpc_why);
}

std::string prepare_rpc(RpcEcho* echo, const std::string& why) {
    if (echo == nullptr) return why;
    // 0x01020304 has four different bytes, so a swapped order would show as 04030201; 0 and
    // 0xFFFFFFFF look the same in either order and test the extremes instead.
    for (uint32_t value : {0u, 1u, 0x01020304u, 0xFFFFFFFFu}) {
        // Starts as the complement, so a call that reports success without storing a result cannot
        // pass: for 0 the result would still be 0xFFFFFFFF.
        uint32_t result = ~value;
        if (!echo->call(value, result)) return "call failed";
        if (result != value) {
            char text[80];
            std::snprintf(text, sizeof text, "echo of %08x came back as %08x", value, result);
            return text;
        }
    }
    return "";
}

// A linear congruential step whose unsigned product wraps modulo 2^32. The multiplier is 1 modulo
// 4 and the addend is odd, so it visits all 2^32 values before repeating. Two calls in a row thus
// never send the same argument, and a reply left over from the call before is caught. The RPC
// cases share this one sequence.
uint32_t next_argument() {
    static uint32_t value = 0x12345678;
    value = value * 1664525u + 1013904223u;
    return value;
}

void make_channel() {
    Shared& s = shared();
    if (s.channel_made) return;
    s.channel_made = true;
    // QLX_BENCH_PAYLOAD_OFFSET places the payload that many bytes into a
    // page (default 0), to see how the copies behind vexa_send_data and
    // memcpy take a caller's buffer that lies elsewhere.
    const char* offset_text = std::getenv("QLX_BENCH_PAYLOAD_OFFSET");
    // Base 0 accepts decimal, octal and hexadecimal text. The remainder keeps the start within the
    // first page: "0x1010" is 4112 and gives 16. Text that is not a number gives 0.
    s.payload_offset = offset_text != nullptr ? size_t(std::strtoul(offset_text, nullptr, 0)) % 4096 : 0;
    // The two extra pages pay for rounding up to a page and for the offset within it; payload_copy
    // needs the same because reference_at rounds in the same way.
    s.payload.resize(sizes().channel_payload + 2 * 4096);
    // The bytes run 1, 14, 27 and so on, and repeat only after 256, since 13 is odd.
    for (size_t i = 0; i < s.payload.size(); ++i) s.payload[i] = uint8_t(i * 13 + 1);
    s.payload_copy.assign(sizes().channel_payload + 2 * 4096, 0);
    s.channel = make_our_channel(s.channel_why);
}

// Where in a page a caller's payload makes vexa_send_data slowest: every
// 4-byte position, a few sends each. The copy into the send area is a plain
// memcpy, and glibc's memcpy on some processors slows many times over when
// the destination lies a few bytes past the source modulo 4096.
std::string find_worst_placement() {
    // The search is 1024 positions of nine sends each, 9216 sends in all, so its answer is kept in
    // worst_offset for later setups. It belongs to setup and stays out of the timed loop. A failed
    // send leaves worst_found false, and the next setup searches again.
    Shared& s = shared();
    if (s.worst_found) return "";
    double worst = -1;
    for (size_t offset = 0; offset < 4096; offset += 4) {
        const uint8_t* data = s.payload_at(offset);
        // One send outside the clock for each position: it brings that placement into the caches
        // and is the one whose result is checked.
        if (!s.channel->send(data, int32_t(sizes().channel_payload))) return "vexa_send_data failed";
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i) s.channel->send(data, int32_t(sizes().channel_payload));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // worst starts at -1, so the first position is always taken; on a tie the lower offset
        // stays.
        if (took > worst) {
            worst = took;
            s.worst_offset = offset;
        }
    }
    s.worst_found = true;
    return "";
}

// Only builds descriptions and closures: no library is loaded and no buffer made until a case's
// setup runs, which keeps --list cheap. The sizes are read here, so a change to them must come
// before this call. The closures copy what they take from the loops, because the loop variables
// are gone by the time they run.
std::vector<Case> make_cases() {
    std::vector<Case> cases;
    struct Shape {
        const char* name;
        Kind kind;
        int64_t items;
        int64_t bytes;
    };
    const Sizes& z = sizes();
    // The last column is the encoded size. The arrays start with a 4-byte count, and each string
    // adds a 4-byte length before its characters: with --small the integer array is 4 + 100000 * 4
    // = 400004 bytes. The opaque block is counted without any prefix.
    const Shape shapes[] = {
        {"xdr_u32_array", Kind::u32, z.u32_count, 4 + int64_t(z.u32_count) * 4},
        {"xdr_string_array", Kind::strings, z.string_count, 4 + int64_t(z.string_count) * (4 + z.string_length)},
        {"xdr_opaque_64k", Kind::opaque, 1, z.opaque_size},
    };
    for (const Shape& shape : shapes) {
        for (Direction direction : {Direction::encode, Direction::decode}) {
            const std::string stem = std::string(shape.name) + (direction == Direction::encode ? "/encode" : "/decode");
            const Kind kind = shape.kind;
            cases.push_back({stem + "/ours", [=] { return prepare_codec(true, kind, direction); },
                             [=] { return run_codec(*shared().ours, kind, direction, shared().ours_data); },
                             shape.items, shape.bytes});
            cases.push_back({stem + "/libtirpc", [=] { return prepare_codec(false, kind, direction); },
                             [=] { return run_codec(*shared().tirpc, kind, direction, shared().tirpc_data); },
                             shape.items, shape.bytes});
            // Only the opaque block has a memcpy case: its bytes travel unconverted, so a bare
            // copy is a fair lower bound, which it would not be for the element arrays.
            if (kind == Kind::opaque) {
                cases.push_back({stem + "/memcpy",
                                 [] {
                                     make_xdr();
                                     return std::string();
                                 },
                                 [=] {
                                     XdrData& d = shared().memcpy_data;
                                     const uint32_t n = sizes().opaque_size;
                                     if (direction == Direction::encode)
                                         std::memcpy(d.wire.data(), d.opaque.data(), n);
                                     else
                                         std::memcpy(d.decoded_opaque.data(), d.wire.data(), n);
                                     // Nothing reads the destination afterwards, so without this
                                     // the compiler could drop the copy.
                                     benchmark::ClobberMemory();
                                     return true;
                                 },
                                 shape.items, shape.bytes});
            }
        }
    }
    // The decode that allocates every string, and the pass that frees them.
    for (bool ours : {true, false}) {
        // One operation is the decode and the free together, so the time and the allocation count
        // cover a whole cycle and no strings pile up between iterations.
        cases.push_back({std::string("xdr_string_array/decode_free/") + (ours ? "ours" : "libtirpc"),
                         [=] { return prepare_allocating(ours); },
                         [=] {
                             Shared& s = shared();
                             return ours ? s.ours->string_array_allocating(s.ours_data)
                                         : s.tirpc->string_array_allocating(s.tirpc_data);
                         },
                         z.string_count, 4 + int64_t(z.string_count) * (4 + z.string_length)});
    }
    // The argument changes with each call and the result is compared, so a wrong echo ends the run
    // as a failed operation. One item and zero bytes make run_timed leave out both rates.
    cases.push_back({"rpc_u32_echo/ours",
                     [] {
                         make_rpc();
                         return prepare_rpc(shared().our_rpc.get(), shared().our_rpc_why);
                     },
                     [] {
                         uint32_t result = 0;
                         const uint32_t argument = next_argument();
                         return shared().our_rpc->call(argument, result) && result == argument;
                     },
                     1, 0});
    cases.push_back({"rpc_u32_echo/ours_raw",
                     [] {
                         make_rpc();
                         return prepare_rpc(shared().raw_rpc.get(), shared().raw_rpc_why);
                     },
                     [] {
                         uint32_t result = 0;
                         const uint32_t argument = next_argument();
                         return shared().raw_rpc->call(argument, result) && result == argument;
                     },
                     1, 0});
    cases.push_back({"rpc_u32_echo/libtirpc",
                     [] {
                         make_rpc();
                         return prepare_rpc(shared().tirpc_rpc.get(), shared().tirpc_rpc_why);
                     },
                     [] {
                         uint32_t result = 0;
                         const uint32_t argument = next_argument();
                         return shared().tirpc_rpc->call(argument, result) && result == argument;
                     },
                     1, 0});
    cases.push_back({"rpc_u32_echo/probe_only",
                     [] {
                         make_rpc();
                         return prepare_rpc(shared().probe_rpc.get(), shared().probe_rpc_why);
                     },
                     [] {
                         uint32_t result = 0;
                         const uint32_t argument = next_argument();
                         return shared().probe_rpc->call(argument, result) && result == argument;
                     },
                     1, 0});
    cases.push_back({"channel_60k/ours",
                     [] {
                         make_channel();
                         // The reason is passed on as the skip message; run is then never reached
                         // with a null channel.
                         if (!shared().channel) return shared().channel_why;
                         // One checked send before timing, so a channel that was made but cannot
                         // send skips the case instead of failing inside the loop.
                         if (!shared().channel->send(shared().payload_data(), int32_t(sizes().channel_payload)))
                             return std::string("vexa_send_data failed");
                         return std::string();
                     },
                     [] { return shared().channel->send(shared().payload_data(), int32_t(sizes().channel_payload)); },
                     1, z.channel_payload});
    cases.push_back({"channel_60k/ours_worst_placement",
                     [] {
                         make_channel();
                         if (!shared().channel) return shared().channel_why;
                         return find_worst_placement();
                     },
                     [] {
                         // worst_offset is read when the case runs, not when it is built, because
                         // the search happens in setup.
                         return shared().channel->send(shared().payload_at(shared().worst_offset),
                                                       int32_t(sizes().channel_payload));
                     },
                     1, z.channel_payload});
    cases.push_back({"channel_60k/memcpy",
                     [] {
                         // Needs only the payload buffers, but those are made together with the
                         // channel. A channel that fails does not matter here, since the buffers
                         // are filled before it is tried.
                         make_channel();
                         return std::string();
                     },
                     [] {
                         Shared& s = shared();
                         // Source and destination both derive from payload_offset, so moving the
                         // payload moves the destination with it and keeps their distance.
                         std::memcpy(s.reference_at(s.payload_offset), s.payload_data(), sizes().channel_payload);
                         benchmark::ClobberMemory();
                         return true;
                     },
                     1, z.channel_payload});
    return cases;
}

// Google Benchmark may call this several times for one case while it looks for an iteration count,
// and setup runs each time. The flags in Shared keep the costly parts to the first call.
void run_timed(benchmark::State& state, const Case& c) {
    const std::string why = c.setup();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Read after setup, so what setup allocates is left out. The count is that of this thread
    // alone; allocations on other threads do not show in allocs_per_op.
    const uint64_t allocations_before = thread_allocations();
    for (auto _ : state) {
        if (!c.run()) {
            // The loop has to be left after SkipWithError, which marks the run as failed but does
            // not stop it.
            state.SkipWithError("operation failed");
            break;
        }
    }
    const uint64_t allocations = thread_allocations() - allocations_before;
    if (c.name == "channel_60k/ours_worst_placement")
        state.SetLabel("payload at page offset " + std::to_string(shared().worst_offset));
    // kAvgIterations divides by the iteration count: 300 allocations in 100 iterations are shown
    // as 3.
    state.counters["allocs_per_op"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    // With one item per operation the item rate would only repeat the operation rate.
    if (c.items > 1) state.SetItemsProcessed(state.iterations() * c.items);
    if (c.bytes > 0) state.SetBytesProcessed(state.iterations() * c.bytes);
}

// Runs the named case on the same setup and run functions as the timed path. Returns 0 when done,
// 1 when an operation failed, and 2 when the name is unknown or setup refused, so the calling
// script can tell them apart.
int run_count(const std::string& name, long iterations) {
    for (const Case& c : make_cases()) {
        if (c.name != name) continue;
        const std::string why = c.setup();
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            return 2;
        }
        for (long i = 0; i < iterations; ++i) {
            if (!c.run()) {
                std::fprintf(stderr, "%s: operation failed\n", name.c_str());
                return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "no case named %s (try --list)\n", name.c_str());
    return 2;
}

// Our library writes its diagnostic log under the temporary directory once
// it connects; a directory of this run's own keeps that out of the real one.
std::string scratch_directory() {
    // A writable array, because mkdtemp replaces the X characters in place. When it fails the
    // environment stays untouched and the empty answer tells remove_directory to do nothing.
    char pattern[] = "/tmp/qlx_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "";
    // The 1 overwrites a value that is already set; without it the user's own TMPDIR would win.
    setenv("TMPDIR", pattern, 1);
    setenv("TMP", pattern, 1);
    setenv("TEMP", pattern, 1);
    return pattern;
}

void remove_directory(const std::string& path) {
    if (path.empty()) return;
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    std::string count_case;
    long iterations = 1;
    bool list = false;
    // The program name stays at index 0, where benchmark::Initialize expects it; arguments not
    // known here follow and are left to the library.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 can match only at the start, so this tests for a prefix; 8 is the
        // prefix's length.
        if (arg.rfind("--count=", 0) == 0) {
            count_case = arg.substr(8);
        } else if (arg.rfind("--iterations=", 0) == 0) {
            // Text that is not a number gives 0, and the case is then set up but not run.
            iterations = std::strtol(arg.c_str() + 13, nullptr, 10);
        } else if (arg == "--small") {
            // sizes() hands out the shared settings, so these writes reach make_cases, which is
            // called only after all arguments are read. The option may therefore stand anywhere on
            // the line.
            bench::sizes().u32_count = 100000;
            bench::sizes().string_count = 10000;
        } else if (arg == "--list") {
            list = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (list) {
        for (const auto& c : bench::make_cases()) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    // Comes before the library is loaded or connects, so its log already finds the redirected
    // directory. --list has returned by now and creates none.
    const std::string scratch = bench::scratch_directory();
    if (!count_case.empty()) {
        const int result = bench::run_count(count_case, iterations);
        bench::remove_directory(scratch);
        return result;
    }

    std::string why;
    // A failed load does not end the program: the reason goes into the report's context, and the
    // cases that do not need our library still run.
    if (bench::our_library_load(why)) {
        benchmark::AddCustomContext("our_xdr_byte_order", bench::our_library_byte_order());
    } else {
        benchmark::AddCustomContext("our_library", why);
    }
    // The registered functions hold references into this vector, so it must not grow or be moved
    // between registration and the end of the run.
    static std::vector<bench::Case> cases = bench::make_cases();
    for (const bench::Case& c : cases) {
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) { bench::run_timed(state, c); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // Initialize takes out the flags it knows and lowers the count; what is left over is reported
    // as unrecognized.
    int benchmark_argc = int(rest.size());
    benchmark::Initialize(&benchmark_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(benchmark_argc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only after the last case has run, since the log directory is in use until then.
    bench::remove_directory(scratch);
    return 0;
}
