#!/usr/bin/env bash
# Runs the whole Linux test suite under valgrind memcheck: every test that
# ctest knows in the Linux build, each in its own valgrind process, with the
# test's own command line, working directory and environment. Fails when any
# test fails, reports a memory error, or loses a block for certain.
#   scripts/valgrind.sh                 build/linux (configured and built if missing)
#   BUILD_DIR=path scripts/valgrind.sh  another (non-sanitized) Linux build
#   JOBS=n                              parallel tests (default: all processors)
#   VALGRIND_TIMEOUT=s                  per-test limit (default 900 s)
# Tests whose command is not a program of the build (cmake -P checks of the
# binaries and of the console tool) run as they are, without valgrind: they
# only start other programs. Logs: <build>/valgrind/<test>.log; summary at
# the end.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build/linux}
jobs=${JOBS:-$(nproc)}
limit=${VALGRIND_TIMEOUT:-900}

if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
fi
cmake --build "$dir" -j "$jobs" -- -k 0 || echo "valgrind: some targets did not build; running what did"

out=$dir/valgrind
rm -rf "$out"
mkdir -p "$out"
(cd "$dir" && ctest --show-only=json-v1) >"$out/tests.json" || exit 1

# One line per test: name, working directory, environment, command (NUL
# separated fields, one test per file) for the runner below.
python3 - "$out" "$dir" <<'PY'
import json, os, sys
out, build = sys.argv[1], sys.argv[2]
tests = json.load(open(os.path.join(out, "tests.json")))["tests"]
bin_dir = os.path.realpath(os.path.join(build, "bin"))
n = 0
for t in tests:
    cmd = t.get("command") or []
    if not cmd:
        continue
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if props.get("DISABLED"):
        continue
    wd = props.get("WORKING_DIRECTORY", build)
    env = props.get("ENVIRONMENT", [])
    wrapped = os.path.realpath(cmd[0]).startswith(bin_dir + os.sep)
    n += 1
    with open(os.path.join(out, "case-%05d" % n), "w") as f:
        f.write("\0".join([t["name"], wd, "1" if wrapped else "0", "\x01".join(env)] + cmd))
print(n, "tests", file=sys.stderr)
PY

run_case() {
  local case_file=$1 out=$2 limit=$3
  local -a fields
  mapfile -d '' -t fields <"$case_file"
  local name=${fields[0]} wd=${fields[1]} wrapped=${fields[2]} env=${fields[3]}
  local -a cmd=("${fields[@]:4}")
  local safe=${name//[^A-Za-z0-9_.-]/_}
  local log=$out/$safe.log
  local -a envs=()
  [ -n "$env" ] && IFS=$'\x01' read -r -a envs <<<"$env"
  # Each test gets its own temporary directory, as under ctest.
  local tmp=$out/tmp/$safe
  mkdir -p "$tmp"
  local rc
  if [ "$wrapped" = 1 ]; then
    (cd "$wd" && env TMPDIR="$tmp" "${envs[@]}" timeout "$limit" valgrind --tool=memcheck \
       --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
       --errors-for-leak-kinds=definite --num-callers=30 --log-file="$log.valgrind" \
       "${cmd[@]}") >"$log" 2>&1
    rc=$?
  else
    (cd "$wd" && env TMPDIR="$tmp" "${envs[@]}" timeout "$limit" "${cmd[@]}") >"$log" 2>&1
    rc=$?
  fi
  local errors="-" lost="-"
  if [ -f "$log.valgrind" ]; then
    errors=$(grep -E 'ERROR SUMMARY:' "$log.valgrind" | tail -n 1 | awk '{print $4}')
    lost=$(grep -E 'definitely lost:' "$log.valgrind" | tail -n 1 | awk '{print $4}')
    [ -n "$lost" ] || lost=0
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$rc" "$wrapped" "${errors:-?}" "$lost" "$name"
}
export -f run_case

find "$out" -maxdepth 1 -name 'case-*' -print0 | sort -z |
  xargs -0 -P "$jobs" -I{} bash -c 'run_case "$1" "$2" "$3"' _ {} "$out" "$limit" >"$out/results.tsv"

total=$(wc -l <"$out/results.tsv")
under=$(awk -F'\t' '$2 == 1' "$out/results.tsv" | wc -l)
failed=$(awk -F'\t' '$1 != 0' "$out/results.tsv" | wc -l)
memory=$(awk -F'\t' '$1 == 99' "$out/results.tsv" | wc -l)
with_errors=$(awk -F'\t' '$3 != "-" && $3 != "0"' "$out/results.tsv" | wc -l)
with_lost=$(awk -F'\t' '$4 != "-" && $4 != "0"' "$out/results.tsv" | wc -l)

echo
echo "==== valgrind summary ($dir)"
echo "tests: $total ($under under valgrind memcheck, $((total - under)) cmake -P checks run directly)"
echo "failed: $failed (of which memcheck errors or definite leaks: $memory)"
echo "tests with memcheck errors: $with_errors; tests with definitely lost blocks: $with_lost"
if [ "$failed" -ne 0 ]; then
  echo "failing tests (exit, wrapped, errors, definitely lost bytes, name):"
  awk -F'\t' '$1 != 0' "$out/results.tsv"
  exit 1
fi
exit 0
