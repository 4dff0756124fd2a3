#!/usr/bin/env bash
# Builds every configuration and runs every test: Linux, Linux under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows DLL under
# Wine. Fails if any test fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
status=0
summary=()

run_config() {
  local name=$1; shift
  local dir=$root/build/$name
  echo "==== $name: configure and build"
  if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; summary+=("$name: configure FAILED"); status=1; return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    summary+=("$name: build FAILED"); status=1; return
  fi
  echo "==== $name: tests"
  local log=$dir/ctest.log
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  summary+=("$name: ${line:-no test summary}")
  [ "$rc" -eq 0 ] || status=1
}

mkdir -p "$root/build"
run_config linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_config sanitize -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=ON -DQLX_BUILD_BENCH=OFF

export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || true
run_config win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
wineserver -k >/dev/null 2>&1 || true

echo
echo "==== summary"
printf '%s\n' "${summary[@]}"
exit $status
