// A trace record that the default mask filters out, against a call of an
// empty function the compiler may not inline: what every message-transport
// operation pays for its announcement when tracing is off. The logger is
// internal, so this program links the adapter layer itself.
//   qlx_bench_logger [Google Benchmark flags]
//   qlx_bench_logger --count=CASE --iterations=N     (for callgrind)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/brq_logger.h"
#include "allocation_counter.h"

namespace {

QZ_VRN::BRQ::BRQ_Logger* logger = nullptr;
std::string scratch;

__attribute__((noinline)) int32_t empty_call(const char* format) {
    asm volatile("" : : "r"(format) : "memory");
    return 0;
}

// The logger writes its file under the temporary directory; a directory of
// our own keeps runs apart and leaves nothing behind in the real one.
bool set_up_logger(std::string& why) {
    if (logger != nullptr) return true;
    char pattern[] = "/tmp/qlx_bench_logger.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    scratch = pattern;
    setenv("TMPDIR", pattern, 1);
    setenv("TMP", pattern, 1);
    setenv("TEMP", pattern, 1);
    unsetenv("BRQ_LOG_ENABLE");
    unsetenv("BRQ_LOG_MASK");
    logger = QZ_VRN::BRQ::GetLogger("bench:0");
    if (logger == nullptr) {
        why = "GetLogger gave null";
        return false;
    }
    return true;
}

void remove_scratch() {
    if (scratch.empty()) return;
    const std::string command = "rm -rf '" + scratch + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
}

const char* const kAnnouncement = "RPCENV_GetBuf() called\n";

int32_t run_trace() { return logger->Trace(kAnnouncement); }
int32_t run_empty() { return empty_call(kAnnouncement); }

template <int32_t (*Operation)()>
void timed(benchmark::State& state) {
    std::string why;
    if (!set_up_logger(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const uint64_t before = bench::thread_allocations();
    for (auto _ : state) benchmark::DoNotOptimize(Operation());
    state.counters["allocs_per_op"] =
        benchmark::Counter(double(bench::thread_allocations() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    std::string count_case;
    long iterations = 1;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--count=", 0) == 0)
            count_case = arg.substr(8);
        else if (arg.rfind("--iterations=", 0) == 0)
            iterations = std::strtol(arg.c_str() + 13, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    if (!count_case.empty()) {
        std::string why;
        if (!set_up_logger(why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 2;
        }
        int32_t (*operation)() = count_case == "trace_filtered/ours"        ? run_trace
                                 : count_case == "trace_filtered/empty_call" ? run_empty
                                                                              : nullptr;
        if (operation == nullptr) {
            std::fprintf(stderr, "no case named %s\n", count_case.c_str());
            return 2;
        }
        for (long i = 0; i < iterations; ++i) benchmark::DoNotOptimize(operation());
        remove_scratch();
        return 0;
    }
    benchmark::RegisterBenchmark("trace_filtered/ours", timed<run_trace>)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("trace_filtered/empty_call", timed<run_empty>)->Unit(benchmark::kNanosecond);
    int benchmark_argc = int(rest.size());
    benchmark::Initialize(&benchmark_argc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(benchmark_argc, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_scratch();
    return 0;
}
