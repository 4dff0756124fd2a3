// Loading a module into the simulated probe (read, lay out, resolve,
// relocate, write through object 0 method 4 over the library) against
// writing the very same blocks through method 4 alone. The ratio of the two
// is the loader's cost over the bare transfer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qlx4xx_varp.h"
#include "qlx770_sim.h"
#include "qlx_modload.h"

namespace {

// Times two ways of putting the same bytes into simulated target memory. Building a Fixture runs
// one load with recording on, which captures the blocks the loader writes, then reads them back
// from the target to check them. After that, load_and_unload repeats the full loader path and
// replay sends only the captured blocks, both ending in Probe::write. A setup failure is left in
// the fixture's why, which callers check before use. main runs either the registered benchmarks or
// a plain counting loop over the same two operations.
const uint32_t kPiece = 32768;

struct Block {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct WriteArguments {
    const uint8_t* bytes;
    uint32_t length;
    uint32_t address;
};

// Argument encoder handed to clnt_call: the counted bytes go first, then the address. The const is
// cast away only because xdr_bytes takes a pointer to a writable one.
int32_t QLX_CALL xdr_write_arguments(XdrStream* xdrs, void* object) {
    WriteArguments& a = *static_cast<WriteArguments*>(object);
    uint8_t* bytes = const_cast<uint8_t*>(a.bytes);
    return xdr_bytes(xdrs, &bytes, &a.length, kPiece) && xdr_u_int(xdrs, &a.address);
}

// Object 0 method 4, in pieces, no reply: what the console's writer does.
struct Probe {
    EmuConnection connection{0xFFFF, 0, 0, nullptr};
    std::vector<Block>* recording = nullptr;

    int32_t write(uint32_t address, const uint8_t* bytes, uint32_t length) {
        // The block is copied whole, before it is split, so a replay passes through the same
        // splitting as the load did.
        if (recording) recording->push_back(Block{address, std::vector<uint8_t>(bytes, bytes + length)});
        for (uint32_t done = 0; done < length;) {
            // A block of 70000 bytes goes out as 32768, 32768 and 4464. A length of zero makes no
            // call and counts as success.
            const uint32_t piece = length - done < kPiece ? length - done : kPiece;
            WriteArguments arguments{bytes + done, piece, address + done};
            // The first failed call ends the write; pieces already sent stay in target memory.
            if (clnt_call(&connection, 4, xdr_write_arguments, &arguments, nullptr, nullptr, 25) != 0) return 1;
            done += piece;
        }
        return 0;
    }
};

// The loader's write callback; context is the Probe that load_and_unload passes along with it.
int32_t QLX_MODLOAD_CALL write_through_probe(void* context, uint32_t address, const uint8_t* bytes, uint32_t length) {
    return static_cast<Probe*>(context)->write(address, bytes, length);
}

// One connection for the whole run, shared by both modules' fixtures.
EmuConnection connection() {
    static EmuConnection c = EMU_connect(0);
    return c;
}

struct Fixture {
    Probe probe;
    std::vector<uint8_t> object;
    qlx_modload_target* target = nullptr;
    std::vector<Block> blocks;  // what one load writes
    uint64_t bytes = 0;
    // Empty while the fixture is usable, otherwise the reason it is not.
    std::string why;

    explicit Fixture(const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        object.assign(text.begin(), text.end());
        if (object.empty()) {
            why = std::string("cannot read ") + path;
            return;
        }
        // Otherwise the simulator keeps a copy of each message and call, which would add to the
        // measured cost.
        qsim_set_recording(0);
        probe.connection = connection();
        if (probe.connection.id == 0xFFFF) {
            why = "connect to the simulated probe failed";
            return;
        }
        static const qlx_modload_region region{0x1000, 0xF000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE};
        qlx_modload_target_desc desc{40, 1, 0, &region, 1};
        if (qlx_modload_create(&desc, &target) != QLX_MODLOAD_OK) {
            why = "qlx_modload_create failed";
            return;
        }
        static const char base[] = "base_value 0x101\n";
        // The minus one leaves out the string's terminating zero.
        qlx_modload_add_base_symbols(target, "base", base, sizeof base - 1);
        probe.recording = &blocks;
        if (!load_and_unload()) return;
        // Must be off before any replay: write would otherwise append to blocks while replay is
        // iterating over it. It also keeps the copying out of the timed loads.
        probe.recording = nullptr;
        for (const Block& b : blocks) bytes += b.bytes.size();
        // The bytes are in target memory as the loader wrote them.
        for (const Block& b : blocks) {
            std::vector<uint8_t> seen(b.bytes.size());
            // This runs after the unload, so it relies on the bytes staying in place, and on no
            // later block overwriting an earlier one with different bytes.
            if (qsim_read_memory(0, b.address, seen.data(), static_cast<uint32_t>(seen.size())) != 0 || seen != b.bytes) {
                why = "target memory differs from what the loader wrote";
                return;
            }
        }
    }

    // One measured round; the unload is part of it, so its time counts too. A failure sets why,
    // which also makes later benchmarks skip this fixture.
    bool load_and_unload() {
        if (qlx_modload_load(target, "bench", object.data(), object.size(), write_through_probe, &probe) != QLX_MODLOAD_OK) {
            why = std::string("load refused: ") + qlx_modload_last_error(target);
            return false;
        }
        if (qlx_modload_unload(target, "bench") != QLX_MODLOAD_OK) {
            why = std::string("unload refused: ") + qlx_modload_last_error(target);
            return false;
        }
        return true;
    }

    // Sends the blocks in the order they were recorded and stops at the first failure.
    bool replay() {
        for (const Block& b : blocks)
            if (probe.write(b.address, b.bytes.data(), static_cast<uint32_t>(b.bytes.size())) != 0) return false;
        return true;
    }
};

// 0: the module as one section of each kind; 1: a section per function.
Fixture& fixture(int64_t which) {
    // They live to the end of the run, as the connection does.
    static Fixture* plain = new Fixture(QLX_BENCH_MODULE);
    // The first call builds both fixtures, whichever is asked for, so this setup happens before
    // the timed loop starts.
    static Fixture* sections = new Fixture(QLX_BENCH_MODULE_SECTIONS);
    return which == 0 ? *plain : *sections;
}

void module_load_into_probe(benchmark::State& state) {
    Fixture& f = fixture(state.range(0));
    if (!f.why.empty()) {
        state.SkipWithError(f.why.c_str());
        return;
    }
    for (auto _ : state)
        if (!f.load_and_unload()) state.SkipWithError(f.why.c_str());
    // Counts the bytes written to the target, not the size of the object file. The replay
    // benchmark uses the same figure, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["blocks"] = static_cast<double>(f.blocks.size());
    state.counters["module_bytes"] = static_cast<double>(f.bytes);
}

void memory_method_writes_alone(benchmark::State& state) {
    Fixture& f = fixture(state.range(0));
    if (!f.why.empty()) {
        state.SkipWithError(f.why.c_str());
        return;
    }
    for (auto _ : state)
        if (!f.replay()) state.SkipWithError("a memory write failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["blocks"] = static_cast<double>(f.blocks.size());
}

// The argument picks the fixture: 0 for plain, 1 for sections.
BENCHMARK(module_load_into_probe)->Name("module_load/ours")->Arg(0)->Arg(1);
BENCHMARK(memory_method_writes_alone)->Name("module_load/memory_method_only")->Arg(0)->Arg(1);

// --count=CASE --iterations=N: N operations of the module as one section of
// each kind, untimed, for callgrind (bench/report.py counts two N and takes
// the difference). 0 when every operation succeeded.
int count_case(const std::string& name, long iterations) {
    Fixture& f = fixture(0);
    if (!f.why.empty()) {
        std::fprintf(stderr, "%s\n", f.why.c_str());
        return 1;
    }
    for (long i = 0; i < iterations; ++i) {
        bool ok = false;
        if (name == "module_load/ours") ok = f.load_and_unload();
        else if (name == "module_load/memory_method_only") ok = f.replay();
        else {
            // An unknown name returns 2, to tell it apart from a failed setup or operation, which
            // returns 1.
            std::fprintf(stderr, "unknown case %s\n", name.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), f.why.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string count;
    long iterations = 1;
    for (int i = 1; i < argc; ++i) {
        // 8 and 13 are the lengths of the two prefixes, so what follows them is the value.
        if (std::strncmp(argv[i], "--count=", 8) == 0) count = argv[i] + 8;
        if (std::strncmp(argv[i], "--iterations=", 13) == 0) iterations = std::strtol(argv[i] + 13, nullptr, 10);
    }
    // Count mode leaves before the benchmark library is initialized. Without --count, an
    // --iterations argument reaches that library, which reports it as unrecognized, and the
    // program returns 1.
    if (!count.empty()) return count_case(count, iterations);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
