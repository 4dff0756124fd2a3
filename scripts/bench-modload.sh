#!/usr/bin/env bash
# The loader's benchmark beside the two linkers (bench/modload): builds
# build/linux (RelWithDebInfo), runs qlx_bench_modload with 5 repetitions
# (medians) and prints the figures docs/performance.md records: times,
# the speed-up over the faster linker, the loader's heap peak over the
# object's size and the linkers' peak resident sizes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target qlx_bench_modload
out=$build/bench-results
mkdir -p "$out"
"$build/bin/qlx_bench_modload" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true --benchmark_out_format=json \
  --benchmark_out="$out/qlx_bench_modload.json" >/dev/null
python3 - "$out/qlx_bench_modload.json" "$build/bin/modload_large.o" <<'PY'
import json, os, sys
data = json.load(open(sys.argv[1]))
rows = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    rows[b["run_name"].replace("/real_time", "")] = b
def ms(name):
    return rows[name]["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[rows[name]["time_unit"]]
print("machine load average %s" % open("/proc/loadavg").read().split()[0])
for stem, gnu, obj in (("modload_large", "arm-none-eabi-ld", sys.argv[2]),
                       ("modload_large_riscv", "riscv64-unknown-elf-ld", sys.argv[2].replace("modload_large.o", "modload_large_riscv.o"))):
    if stem + "/ours" not in rows:
        continue
    ours = ms(stem + "/ours")
    linkers = {n: ms(stem + "/" + n) for n in ("ld.lld", gnu) if stem + "/" + n in rows}
    print("%s: object %d bytes" % (stem, os.path.getsize(obj)))
    print("| Case | Time (median of 5) | Against ours | Memory |")
    print("|---|---|---|---|")
    for name in ("ours", "ours_from_file"):
        r = rows[stem + "/" + name]
        print("| %s | %.2f ms | — | heap peak %.2f MiB = %.2f x the object |" % (
            name, ms(stem + "/" + name), r["peak_heap_bytes"] / 1048576, r["peak_per_object_byte"]))
    for n, t in linkers.items():
        print("| %s (process) | %.2f ms | %.1fx ours | peak RSS %.1f MiB |" % (n, t, t / ours, rows[stem + "/" + n]["max_rss_kb"] / 1024))
    if linkers:
        fastest = min(linkers, key=linkers.get)
        print("speed-up over the faster linker (%s): %.1fx (goal >= 10x)" % (fastest, linkers[fastest] / ours))
PY
