#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build/fuzz and runs each one from its
# seed corpus in fuzz/corpus/<target>. Fails when any target finds a crash,
# a leak or a time-out; the input is kept in build/fuzz/artifacts/<target>/.
#   scripts/fuzz.sh           short run: FUZZ_SECONDS (default 25) per target
#   scripts/fuzz.sh --long    long run: FUZZ_LONG_SECONDS (default 1800) per target
#   FUZZ_TARGETS="fuzz_receive"   run only these targets
# New inputs the fuzzer finds go to build/fuzz/work/<target>, never into the
# tree's seed corpus.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/fuzz
seconds=${FUZZ_SECONDS:-25}
if [ "${1:-}" = "--long" ]; then seconds=${FUZZ_LONG_SECONDS:-1800}; fi
targets=${FUZZ_TARGETS:-"fuzz_xdr_decode fuzz_receive fuzz_version_text fuzz_log_settings fuzz_capture_decode fuzz_remote_request fuzz_remote_server_frame fuzz_modload"}

mkdir -p "$dir"
echo "==== fuzz: configure"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DQLX_BUILD_FUZZ=ON -DQLX_SANITIZE=ON -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF \
     -DCMAKE_CXX_FLAGS=-fno-sanitize=function >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"; echo "fuzz: configure FAILED"; exit 1
fi
echo "==== fuzz: build"
# shellcheck disable=SC2086
if ! cmake --build "$dir" --target $targets qlx770_io; then
  echo "fuzz: build FAILED"; exit 1
fi

status=0
summary=()
for target in $targets; do
  corpus=${target#fuzz_}
  work=$dir/work/$corpus
  artifacts=$dir/artifacts/$corpus
  mkdir -p "$work" "$artifacts" "$dir/tmp"
  log=$dir/$target.log
  echo "==== fuzz: $target for ${seconds}s"
  # The library prints its failure reports on standard output; the fuzzer's
  # own output is on standard error. -close_fd_mask=1 drops the former.
  # The receive target opens a service, whose diagnostic log goes to TMPDIR.
  (cd "$dir/bin" && TMPDIR=$dir/tmp ASAN_OPTIONS=detect_leaks=1 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "./$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/" \
       "$work" "$root/fuzz/corpus/$corpus" "$root/fuzz/regressions/$corpus") >"$log" 2>&1
  rc=$?
  # The log holds the fuzzer's dictionary, binary bytes included: -a.
  runs=$(grep -aE '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  time=$(grep -aE '^Done [0-9]+ runs in' "$log" | awk '{print $5}')
  found=$(find "$artifacts" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    tail -n 60 "$log"
    summary+=("$target: FAILED (exit $rc, $found artifact(s) in $artifacts)")
  else
    summary+=("$target: ${runs:-?} runs in ${time:-?} s, 0 crashes")
  fi
done

echo
echo "==== fuzz summary"
printf '%s\n' "${summary[@]}"
exit $status
