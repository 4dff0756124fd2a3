#!/usr/bin/env bash
# Builds the Linux benchmarks (build/linux, RelWithDebInfo), runs each
# workload beside its reference (5 repetitions, medians), counts instructions
# per operation under callgrind, and prints one table.
#   scripts/bench.sh            everything
#   NO_COUNTS=1 scripts/bench.sh  skip the callgrind counts (they take a minute)
#   scripts/bench.sh --update-baseline
#                               only recount the guarded workloads and write
#                               bench/baseline.json (the perf test's baseline),
#                               for a change that is meant to cost more
# Results stay in build/linux/bench-results/.
set -euo pipefail
update_baseline=
case "${1:-}" in
  --update-baseline) update_baseline=1 ;;
  "") ;;
  *) echo "usage: scripts/bench.sh [--update-baseline]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
out=$build/bench-results
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_BUILD_BENCH=ON >/dev/null
targets=(qlx_bench qlx_bench_logger qlx4xx_varp)
if [ -f "$root/sim/CMakeLists.txt" ]; then targets+=(qlx770_io); fi
if [ -f "$root/modload/CMakeLists.txt" ]; then targets+=(qlx_bench_modload); fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

if [ -n "$update_baseline" ]; then
  exec python3 "$root/bench/report.py" update-baseline "$build/bin" "$root/bench/baseline.json" RelWithDebInfo
fi

mkdir -p "$out"
rm -f "$out"/*.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
bin=$build/bin
# Repetitions interleaved at random, so that load from elsewhere on the
# machine falls on ours and the reference alike.
repeat=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_out_format=json
        --benchmark_enable_random_interleaving=true)
echo "==== benchmarks"
"$bin/qlx_bench" "${repeat[@]}" --benchmark_out="$out/qlx_bench.json"
"$bin/qlx_bench_logger" "${repeat[@]}" --benchmark_out="$out/qlx_bench_logger.json"

if [ -z "${NO_COUNTS:-}" ]; then
  if command -v valgrind >/dev/null; then
    echo "==== instruction counts (callgrind)"
    python3 "$root/bench/report.py" counts "$bin" "$out"
  else
    echo "valgrind not installed: no instruction counts" >&2
  fi
fi

echo
echo "==== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'),"\
     "$(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo); load average at start $load_before"
python3 "$root/bench/report.py" table "$out"
