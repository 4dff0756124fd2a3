// qlx_bench_modload: the loader against the two linkers on one large module
// (make_large_object.py: about 1 MiB of Thumb code, 50,000 relocations).
//
//   modload_large/ours            read (from memory), lay out, resolve and
//                                 relocate, the writer a no-op; the base
//                                 image's symbols read too, as the linkers do
//   modload_large/ours_from_file  the same with both read from their files
//   modload_large/ld.lld          ld.lld doing the same link as a process
//   modload_large/arm-none-eabi-ld
//   modload_large_riscv/...       the same for an RV32 module
//                                 (make_large_riscv_object.py), the linkers
//                                 run with --no-relax
//
// The linkers link at the loader's placements (a script written at set-up)
// with --just-symbols for the base image. Counters: peak_heap_bytes and
// peak_per_object_byte for ours (the heap's peak during one load, over the
// object's size), max_rss_kb for the linkers' processes.
//
//   qlx_bench_modload --count=modload_large/ours --iterations=N
// runs one case untimed, N times, for the instruction-count guard.
#include "qlx_modload.h"

#include "peak_heap.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The paths and contents one module family needs. A non-empty error means the set is unusable, and
// each user checks it first. machine is the ELF machine number, 40 for the ARM family and 243 for
// the RISC-V one.
struct Files {
    uint16_t machine = 40;
    std::string directory;
    std::string object_path;
    std::string base_path;
    std::string script_path;
    std::string output_path;
    std::vector<char> object;
    std::vector<char> base;
    std::string error;
};

// One region for code and one for data. region_count in new_target must match the number of
// entries here.
const qlx_modload_region regions[] = {
    {0x00200000u, 0x00200000u, QLX_MODLOAD_READ | QLX_MODLOAD_EXECUTE},
    {0x20000000u, 0x00100000u, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE},
};

// Drops the bytes the loader hands over, so the measurement holds the loader's own work and no
// cost of storing the image.
int32_t QLX_MODLOAD_CALL discard(void*, uint32_t, const uint8_t*, uint32_t) { return 0; }

bool read_file(const std::string& path, std::vector<char>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string program_directory() {
    std::vector<char> path(4096);
    // readlink does not terminate its result, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    std::string p(path.data(), static_cast<size_t>(n));
    // The directory of the program itself, not the current one: /a/b/prog gives /a/b. The module
    // files are therefore found from wherever the program is started.
    return p.substr(0, p.find_last_of('/'));
}

// The pointer starts as null, and callers test it instead of the result of the create call. The
// caller owns the target and must destroy it.
qlx_modload_target* new_target(uint16_t machine) {
    qlx_modload_target_desc desc{};
    desc.machine = machine;
    desc.regions = regions;
    desc.region_count = 2;
    qlx_modload_target* target = nullptr;
    qlx_modload_create(&desc, &target);
    return target;
}

// One load as the benchmark times it; false (with the loader's message) on
// a refusal.
bool load_once(const Files& f, std::string* why) {
    // A new target for each load, so no placements or symbols carry over from the load before and
    // each iteration does the same work. Creating and destroying it is part of the measured time.
    qlx_modload_target* target = new_target(f.machine);
    if (target == nullptr) {
        *why = "no target";
        return false;
    }
    // The base image goes first because the module's undefined symbols are resolved against it; if
    // it is refused, the load is not tried.
    bool ok = qlx_modload_add_base_elf(target, "base", f.base.data(), f.base.size()) == QLX_MODLOAD_OK &&
              qlx_modload_load(target, "large", f.object.data(), f.object.size(), discard, nullptr) ==
                  QLX_MODLOAD_OK;
    // The message is copied out before the target it is asked of is destroyed. Callers in the
    // timed loop pass null and skip the copy.
    if (!ok && why) *why = qlx_modload_last_error(target);
    qlx_modload_destroy(target);
    return ok;
}

bool load_from_files(const Files& f) {
    qlx_modload_target* target = new_target(f.machine);
    if (target == nullptr) return false;
    // The files are opened and read again on each call, unlike in load_once, so the gap between
    // the two cases is the cost of file access.
    const bool ok = qlx_modload_add_base_elf_file(target, f.base_path.c_str()) == QLX_MODLOAD_OK &&
                    qlx_modload_load_file(target, f.object_path.c_str(), discard, nullptr) == QLX_MODLOAD_OK;
    qlx_modload_destroy(target);
    return ok;
}

// The linker script of the loader's placements, one output section per
// placed section.
bool write_script(Files* f) {
    // Loads the module once only to learn where the loader puts each section. The linkers then
    // have to use the same addresses, which makes their work comparable.
    qlx_modload_target* target = new_target(f->machine);
    if (target == nullptr ||
        qlx_modload_add_base_elf(target, "base", f->base.data(), f->base.size()) != QLX_MODLOAD_OK ||
        qlx_modload_load(target, "large", f->object.data(), f->object.size(), discard, nullptr) != QLX_MODLOAD_OK) {
        f->error = std::string("the loader refused the large object: ") +
                   (target ? qlx_modload_last_error(target) : "no target");
        qlx_modload_destroy(target);
        return false;
    }
    qlx_modload_module_info info{};
    // Index 0 is the module loaded just above, the only one this target has.
    qlx_modload_module(target, 0, &info);
    std::string script = "SECTIONS {\n";
    for (uint32_t i = 0; i < info.section_count; ++i) {
        qlx_modload_section_info s{};
        qlx_modload_module_section(target, 0, i, &s);
        char line[256];
        // A section .text placed at 0x00200000 becomes the line ".text 0x00200000 : { *(.text) }",
        // which pins the output section there and gathers the input sections of that name.
        std::snprintf(line, sizeof line, "  %s 0x%08x : { *(%s) }\n", s.name, s.address, s.name);
        script += line;
    }
    script += "}\n";
    qlx_modload_destroy(target);
    std::ofstream out(f->script_path);
    out << script;
    return static_cast<bool>(out);
}

// stem: "modload_large" (ARM) or "modload_large_riscv", the files' and
// the cases' name.
Files make_files(const std::string& stem, uint16_t machine) {
    Files f;
    f.machine = machine;
    // The inputs lie beside the program, while the script and the linked output go to a scratch
    // directory, or to /tmp itself if none can be made.
    f.directory = program_directory();
    f.object_path = f.directory + "/" + stem + ".o";
    f.base_path = f.directory + "/" + stem + "_base.elf";
    char pattern[] = "/tmp/qlx_bench_modload.XXXXXX";
    const char* scratch = mkdtemp(pattern);
    const std::string dir = scratch ? scratch : "/tmp";
    f.script_path = dir + "/large.ld";
    f.output_path = dir + "/large.elf";
    if (!read_file(f.object_path, &f.object) || !read_file(f.base_path, &f.base))
        f.error = "cannot read " + f.object_path + " or " + f.base_path;
    else
        write_script(&f);
    return f;
}

// Each family's files are made on first use only: a counted run of one
// case does the work of that case alone.
Files& files(const std::string& stem = "modload_large") {
    // Any stem other than the RISC-V one gets the ARM files, so this does not validate names;
    // run_count does that itself. Each static is built once, on the first call that reaches it,
    // and its load for the script happens then, outside the timed loops.
    if (stem == "modload_large_riscv") {
        static Files riscv = make_files(stem, 243);
        return riscv;
    }
    static Files arm = make_files("modload_large", 40);
    return arm;
}

// Runs a linker on the large object; the child's peak resident size in
// *max_rss_kb. False when it cannot be started or fails.
bool run_linker(const std::vector<std::string>& command, long* max_rss_kb) {
    // The pointers lead into the strings of command, which must stay unchanged until the child is
    // started. The closing null marks the end of the list for posix_spawnp.
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors go to /dev/null, so that linker messages do not mix with the benchmark
    // report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the linker up in PATH, and returns an error number instead of setting errno. A name
    // that is not found ends up as false, here or through the exit status below.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child; getrusage for children would give the largest of
    // all those waited for so far. On Linux ru_maxrss is in kilobytes.
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    if (max_rss_kb) *max_rss_kb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> linker_command(const Files& f, const std::string& linker) {
    // The entry address 0 is given outright, so the linker does not look for a start symbol.
    std::vector<std::string> cmd{linker, "-e", "0", "-T", f.script_path, "--just-symbols=" + f.base_path,
                                 f.object_path, "-o", f.output_path};
    // Each insertion goes right behind the program name, ahead of the earlier ones. For the GNU
    // RISC-V linker the command thus begins: riscv64-unknown-elf-ld -m elf32lriscv --no-relax
    // --no-warn-rwx-segments -e 0.
    if (linker != "ld.lld") cmd.insert(cmd.begin() + 1, "--no-warn-rwx-segments");
    // Relaxation would shorten instruction sequences and move the code behind them, so the linkers
    // would be doing a different job from the loader.
    if (f.machine == 243) cmd.insert(cmd.begin() + 1, "--no-relax");
    // This linker defaults to 64-bit output, so the 32-bit format has to be named.
    if (linker == "riscv64-unknown-elf-ld") cmd.insert(cmd.begin() + 1, {"-m", "elf32lriscv"});
    return cmd;
}

void bench_ours(benchmark::State& state, const std::string& stem) {
    const Files& f = files(stem);
    std::string why;
    // An untimed load first: it yields the loader's own message on a refusal, which the loop does
    // not ask for.
    if (!f.error.empty() || !load_once(f, &why)) {
        state.SkipWithError((f.error.empty() ? why : f.error).c_str());
        return;
    }
    for (auto _ : state) {
        if (!load_once(f, nullptr)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    // One more load outside the timing, for the heap peak alone. The reading taken before it is
    // subtracted, so the file contents already in memory do not count: 2 MiB in use before and a
    // peak of 5 MiB give 3 MiB, or 3 per object byte for a 1 MiB object.
    bench::reset_heap_peak();
    const uint64_t before = bench::heap_in_use();
    load_once(f, nullptr);
    const double peak = double(bench::heap_peak() - before);
    state.counters["peak_heap_bytes"] = peak;
    state.counters["peak_per_object_byte"] = peak / double(f.object.size());
    // The rate counts the object's bytes only; the base image is read in each load too but is not
    // included.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.object.size()));
}

void bench_ours_from_file(benchmark::State& state, const std::string& stem) {
    const Files& f = files(stem);
    if (!f.error.empty() || !load_from_files(f)) {
        state.SkipWithError(f.error.empty() ? "load failed" : f.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!load_from_files(f)) {
            state.SkipWithError("load failed");
            break;
        }
    }
    // The same measurement as in bench_ours, but here any buffers the loader allocates for the two
    // files fall inside it.
    bench::reset_heap_peak();
    const uint64_t before = bench::heap_in_use();
    load_from_files(f);
    const double peak = double(bench::heap_peak() - before);
    state.counters["peak_heap_bytes"] = peak;
    state.counters["peak_per_object_byte"] = peak / double(f.object.size());
}

void bench_linker(benchmark::State& state, const std::string& stem, const std::string& linker) {
    const Files& f = files(stem);
    long rss = 0;
    if (!f.error.empty() || !run_linker(linker_command(f, linker), &rss)) {
        // The joined message is a temporary that lives until SkipWithError returns, so its pointer
        // is valid for the call.
        state.SkipWithError(f.error.empty() ? (linker + " failed or is not installed").c_str() : f.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!run_linker(linker_command(f, linker), &rss)) {
            state.SkipWithError("link failed");
            break;
        }
    }
    // run_linker overwrites rss each time, so this is the peak of the last link, not the largest
    // of all.
    state.counters["max_rss_kb"] = double(rss);
}

int run_count(const std::string& name, long iterations) {
    // Splits at the first slash: modload_large/ours becomes the stem modload_large and the kind
    // /ours. Without a slash the whole name is the stem and the kind is empty, which the loop
    // below refuses.
    const std::string stem = name.substr(0, name.find('/'));
    const std::string kind = name.substr(stem.size());
    const Files& f = files(stem);
    if (!f.error.empty()) {
        std::fprintf(stderr, "%s\n", f.error.c_str());
        return 2;
    }
    for (long i = 0; i < iterations; ++i) {
        std::string why;
        const bool known_stem = stem == "modload_large" || stem == "modload_large_riscv";
        // In the refusing branches the comma operator first sets the message and then yields
        // false. The stem is tested first because files() would have given an unknown one the ARM
        // set.
        const bool ok = !known_stem              ? (why = "no case named " + name, false)
                        : kind == "/ours"           ? load_once(f, &why)
                        : kind == "/ours_from_file" ? load_from_files(f)
                                                    : (why = "no case named " + name, false);
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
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
    // Returns before anything is registered, so a counted run holds no work of the benchmark
    // library's start-up or of other cases.
    if (!count_case.empty()) return run_count(count_case, iterations);
    struct Family {
        const char* stem;
        const char* gnu_ld;
    };
    // The GNU linker differs by architecture, while ld.lld serves both families.
    for (const Family& family : {Family{"modload_large", "arm-none-eabi-ld"},
                                 Family{"modload_large_riscv", "riscv64-unknown-elf-ld"}}) {
        const std::string stem = family.stem;
        // The closures copy the stem, since the loop's string is gone when the benchmarks run.
        // Files are first read inside the benchmark, so a family that a filter leaves out is never
        // loaded.
        benchmark::RegisterBenchmark((stem + "/ours").c_str(), [stem](benchmark::State& s) { bench_ours(s, stem); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((stem + "/ours_from_file").c_str(),
                                     [stem](benchmark::State& s) { bench_ours_from_file(s, stem); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        for (const char* linker_name : {"ld.lld", family.gnu_ld}) {
            const std::string linker = linker_name;
            // Wall time matters most here: the link happens in a child process, whose processor
            // time is not part of this one's.
            benchmark::RegisterBenchmark((stem + "/" + linker).c_str(),
                                         [stem, linker](benchmark::State& s) { bench_linker(s, stem, linker); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
