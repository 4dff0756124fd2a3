#!/usr/bin/env bash
# The loader's differential check against GNU ld and lld, outside CTest:
# builds the placement tool (build/linux, RelWithDebInfo), then runs the
# corpus over the compile matrix, the range edges and the generated modules
# in parallel, and prints one line per part.
#   scripts/modload-diff.sh              what CI runs (the random cases of
#                                        the CTest entries' seeds)
#   scripts/modload-diff.sh --long       10,000 generated cases (LONG_CASES
#                                        to change), corpus and edges too
#   SEED=n                               first seed of the generated cases
#   FAMILY=riscv                         the RISC-V family instead of ARM
#   JOBS=n                               processes at once (default: all CPUs)
# Scratch of failing cases stays in build/linux/modload-diff/.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
jobs=${JOBS:-$(nproc)}
seed=${SEED:-20261225}
family=${FAMILY:-arm}
cases=300
case "${1:-}" in
  --long) cases=${LONG_CASES:-10000} ;;
  "") ;;
  *) echo "usage: scripts/modload-diff.sh [--long]" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j "$jobs" --target qlx_modload_place || exit 1
diff=$root/modload/tests/differential/modload_diff.py
placer=$build/bin/qlx_modload_place
work=$build/modload-diff
rm -rf "$work"
mkdir -p "$work"
start=$(date +%s)
status=0

# One run of modload_diff.py: part, label, then its arguments; its log is
# <part>.<label>.log, a failure leaves <part>.failed.
run_one() {
  local part=$1 label=$2
  shift 2
  python3 "$diff" "$@" --placer "$placer" --work "$work/$part/$label" >"$work/$part.$label.log" 2>&1 ||
    touch "$work/$part.failed"
}
export -f run_one
export diff placer work

runs=()
cores="cortex-m0 cortex-m3 cortex-m4 cortex-m7 cortex-m33 cortex-a7-arm cortex-a7-thumb cortex-r5-arm cortex-r5-thumb"
edge_cores="cortex-m0 cortex-m3 cortex-a7-arm cortex-a7-thumb cortex-r5-arm"
if [ "$family" = riscv ]; then
  cores="rv32imac rv32imafc rv32emc rv32ima rv32imafdc"
  edge_cores="rv32imac rv32ima"
fi
for compiler in gcc clang; do
  for core in $cores; do
    runs+=("corpus $compiler.$core corpus --family $family --compiler $compiler --core $core")
  done
done
for core in $edge_cores; do
  runs+=("edges $core edges --family $family --core $core")
done
# The generated cases in chunks of 50 seeds.
for ((first = seed; first < seed + cases; first += 50)); do
  count=$(( seed + cases - first < 50 ? seed + cases - first : 50 ))
  runs+=("random $first random --family $family --seed $first --count $count")
done
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _

for part in corpus edges random; do
  if [ -f "$work/$part.failed" ]; then status=1; fi
done
python3 - "$work" "$seed" "$cases" <<'PY'
import glob, re, sys
work, seed, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
totals = {}
for part, pattern in (("corpus", r"corpus: (\d+) configurations, (\d+) objects, (\d+) sections compared, (\d+) linker differences explained, (\d+) failures"),
                      ("edges", r"edges: (\d+) cases, (\d+) sections compared, (\d+) failures"),
                      ("random", r"random: seed \d+, (\d+) cases, (\d+) sections compared, (\d+) refusals expected and seen, (\d+) linker disagreements explained, (\d+) failures")):
    sums = None
    for log in sorted(glob.glob("%s/%s.*.log" % (work, part))):
        text = open(log).read()
        m = re.search(pattern, text)
        if not m:
            print("%s: no summary in %s" % (part, log))
            continue
        values = [int(v) for v in m.groups()]
        sums = values if sums is None else [a + b for a, b in zip(sums, values)]
        for line in text.splitlines():
            if line.startswith("seed ") and "FAILED" in line:
                print("  " + line)
    totals[part] = sums
c, e, r = totals.get("corpus"), totals.get("edges"), totals.get("random")
if c:
    print("corpus: %d configurations, %d objects, %d sections compared, %d linker differences explained, %d failures" % tuple(c))
if e:
    print("edges: %d cases, %d fields compared, %d failures" % tuple(e))
if r:
    print("random: seeds %d..%d, %d cases, %d sections compared, %d refusals expected and seen, %d linker disagreements explained, %d failures" % ((seed, seed + cases - 1) + tuple(r)))
PY
echo "time: $(( $(date +%s) - start )) s with $jobs processes; logs in $work"
exit $status
