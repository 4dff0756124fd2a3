#!/usr/bin/env bash
# Runs every end-to-end test in a process of its own with the traffic
# capture on (one pcapng file per test session), and compares each session,
# packet by packet, bytes and order (time stamps left out), with the
# reference digests in tests/e2e/captures. Those were recorded from a build
# known to be right; a change meant to leave the wire alone must leave them
# matching.
#   scripts/compare-captures.sh [--update] [BUILD_DIR]
#     BUILD_DIR  a Linux 64-bit build (default build/linux), built already
#     --update   write the digests of this build as the new references
# Exit 0 when every referenced session matches. A session with no reference
# (a test added since) is listed but does not fail; a reference whose
# session no longer captures anything does.
#   JOBS=n  test processes at a time (default 4)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = "--update" ]; then update=1; shift; fi
build=$(cd "${1:-$root/build/linux}" && pwd) || exit 2
bin=$build/bin
references=$root/tests/e2e/captures
jobs=${JOBS:-4}
work=$(mktemp -d "${TMPDIR:-/tmp}/qlx-captures.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pcap" "$work/digest" "$work/out"

# The programs of tests/e2e; the image tests last and one at a time, as
# CTest runs them (they create the generic image every service may find).
# Not the dissector's tests: each captures its session for itself, into a
# file of its own, and checks it there.
parallel_programs="e2e_tests"
serial_programs="e2e_image_tests"

list_tests() {
  "$bin/$1" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  /   { print suite $1 }'
}

run_one() {  # program test
  local program=$1 test=$2
  (cd "$bin" && LD_LIBRARY_PATH=$bin QLX_E2E_CAPTURE_DIR=$work/pcap \
     "$bin/$program" --gtest_filter="$test" >"$work/out/$program.${test//\//_}.log" 2>&1) \
    || echo "FAILED $program $test"
}
export -f run_one
export bin work

failures=$work/failures
: >"$failures"
for program in $parallel_programs; do
  [ -x "$bin/$program" ] || continue
  list_tests "$program" | sed "s/^/$program /" |
    xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"' >>"$failures"
done
for program in $serial_programs; do
  [ -x "$bin/$program" ] || continue
  list_tests "$program" | sed "s/^/$program /" |
    xargs -P 1 -L 1 bash -c 'run_one "$0" "$1"' >>"$failures"
done
if [ -s "$failures" ]; then
  cat "$failures"
  echo "compare-captures: end-to-end tests failed while capturing (logs above in $work/out)"
  trap - EXIT
  exit 1
fi

sessions=0
packets=0
for capture in "$work"/pcap/*.pcapng; do
  [ -e "$capture" ] || continue
  name=$(basename "$capture" .pcapng)
  python3 "$root/scripts/capture_digest.py" "$capture" >"$work/digest/$name.txt" || exit 1
done

if [ "$update" = 1 ]; then
  rm -rf "$references"
  mkdir -p "$references"
  cp "$work"/digest/*.txt "$references"/
  echo "compare-captures: $(ls "$references" | wc -l) reference sessions written to $references"
  exit 0
fi

status=0
for reference in "$references"/*.txt; do
  name=$(basename "$reference")
  if [ ! -e "$work/digest/$name" ]; then
    echo "MISSING  ${name%.txt}: no traffic captured"; status=1; continue
  fi
  sessions=$((sessions + 1))
  packets=$((packets + $(grep -c '^packet ' "$reference")))
  if ! cmp -s "$reference" "$work/digest/$name"; then
    echo "DIFFERS  ${name%.txt}:"
    diff -u "$reference" "$work/digest/$name" | head -n 20
    status=1
  fi
done
for digest in "$work"/digest/*.txt; do
  [ -e "$digest" ] || continue
  name=$(basename "$digest")
  [ -e "$references/$name" ] || echo "NEW      ${name%.txt}: no reference (not compared)"
done
echo "compare-captures: $sessions sessions, $packets packets compared; $([ $status = 0 ] && echo all match || echo MISMATCH)"
exit $status
