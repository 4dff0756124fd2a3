#!/usr/bin/env bash
# Builds every configuration and runs every test: Linux, Linux under
# AddressSanitizer and UndefinedBehaviorSanitizer, the lock and logger tests
# under ThreadSanitizer, the Windows DLL under Wine, a Release build, and a
# 32-bit Linux build. Each configuration lives in build/<name>, with warnings
# as errors. Prints one summary line per configuration and fails if anything
# failed.
#   JOBS=n     parallel build and test jobs (default: all processors)
#   CONFIGS="linux win32"   run only these configurations
#              (linux sanitize tsan win32 release linux32)
#   FUZZ=0     skip the short run of the fuzz targets at the end (scripts/fuzz.sh)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
configs=${CONFIGS:-"linux sanitize tsan win32 release linux32"}
status=0
summary=()
total_passed=0
total_failed=0

# BUILD_TARGETS and TEST_LABELS (a ctest -L pattern), when set, narrow a
# configuration to those programs and their tests.
run_config() {
  local name=$1; shift
  local dir=$root/build/$name
  mkdir -p "$dir"
  echo "==== $name: configure"
  if ! cmake -S "$root" -B "$dir" -G Ninja -DQLX_WERROR=ON "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log"; summary+=("$name: configure FAILED"); status=1; return
  fi
  echo "==== $name: build"
  # Keep going past a failing target, so that the tests of everything that
  # did build still run and report.
  local built="built"
  local targets=()
  [ -z "${BUILD_TARGETS:-}" ] || targets=(--target ${BUILD_TARGETS})
  if ! cmake --build "$dir" -j "$jobs" "${targets[@]}" -- -k 0; then
    built="build FAILED"; status=1
  fi
  echo "==== $name: tests"
  local log=$dir/ctest.log
  local labels=()
  [ -z "${TEST_LABELS:-}" ] || labels=(-L "$TEST_LABELS")
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "${labels[@]}") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '[0-9]+% tests passed' "$log" | tail -n 1)
  [ -n "$line" ] || line=$(grep -E 'No tests were found' "$log" | tail -n 1)
  summary+=("$name: $built; ${line:-no test summary (ctest exit $rc)}")
  [ "$rc" -eq 0 ] || status=1
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_failed=$((total_failed + BASH_REMATCH[1]))
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
}

mkdir -p "$root/build"
for config in $configs; do
  case $config in
  linux)
    run_config linux -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
  sanitize)
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_config sanitize -DCMAKE_BUILD_TYPE=Debug -DQLX_SANITIZE=ON -DQLX_BUILD_BENCH=OFF ;;
  tsan)
    # Only the programs with the lock and logger concurrency tests: the
    # rest of the suite has no threads of its own to check.
    CC=clang CXX=clang++ TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      BUILD_TARGETS="support_tests logger_tests" TEST_LABELS='^(support|logger)$' \
      run_config tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_TSAN=ON -DQLX_BUILD_BENCH=OFF ;;
  win32)
    # The prefix the toolchain's Wine wrapper uses by default; made once up
    # front, and its server kept running so each test process starts warm.
    export WINEPREFIX=$root/build/win32/wineprefix
    export WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    # The persistent server first: a server started by wineboot would not
    # stay, and the first test programs would pay for a cold start.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # wineboot also on an existing prefix: otherwise the first test program
    # starts Wine's services, they inherit CTest's pipe, and CTest waits for
    # them until its time-out.
    if [ -f "$WINEPREFIX/system.reg" ]; then
      wineboot </dev/null >/dev/null 2>&1 || true
    else
      wineboot -i </dev/null >/dev/null 2>&1 || true
    fi
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    run_config win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" ;;
  release)
    # The optimiser's own warnings appear only here (-O3).
    run_config release -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_BENCH=OFF ;;
  linux32)
    # The library, the simulated probe and the tests as 32-bit x86 programs,
    # as the Windows DLL is: pointers and records of 4-byte words. The
    # benchmarks need a 32-bit Google Benchmark, which Debian does not ship;
    # the remote probe a 32-bit libcrypto, which install-deps.sh leaves out.
    CFLAGS=-m32 CXXFLAGS=-m32 LDFLAGS=-m32 \
      run_config linux32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_BUILD_BENCH=OFF \
      -DQLX_BUILD_REMOTE=OFF ;;
  *)
    summary+=("$config: unknown configuration"); status=1 ;;
  esac
done

# ---- mixed: the Linux probe server with the Windows library and network
# adapter under Wine (scripts/remote-mixed.sh), when both were built.
if [[ " $configs " == *" linux "* && " $configs " == *" win32 "* ]]; then
  echo "==== mixed: Linux server, Windows client"
  mixed_log=$root/build/remote-mixed.log
  bash "$root/scripts/remote-mixed.sh" 2>&1 | tee "$mixed_log"
  mixed_rc=${PIPESTATUS[0]}
  mixed_passed=$(grep -aoE '^\[  PASSED  \] [0-9]+' "$mixed_log" | grep -oE '[0-9]+$' || true)
  mixed_failed=$(grep -aoE '^\[  FAILED  \] [0-9]+ test' "$mixed_log" | grep -oE '[0-9]+' || true)
  summary+=("mixed: ${mixed_passed:-0} passed, ${mixed_failed:-0} failed (exit $mixed_rc)")
  total_passed=$((total_passed + ${mixed_passed:-0}))
  total_failed=$((total_failed + ${mixed_failed:-0}))
  [ "$mixed_rc" -eq 0 ] || status=1
fi

# ---- fuzz: a short run of every libFuzzer target (clang, ASan+UBSan), from
# its seed corpus; fails on any crash, leak or time-out. Lives in build/fuzz.
# FUZZ=0 skips it; FUZZ_SECONDS sets the time per target (default 25).
# The long run is scripts/fuzz.sh --long.
if [ "${FUZZ:-1}" != 0 ]; then
  echo "==== fuzz"
  FUZZ_SECONDS=${FUZZ_SECONDS:-25} "$root/scripts/fuzz.sh" 2>&1 | tee "$root/build/fuzz.log"
  fuzz_rc=${PIPESTATUS[0]}
  while IFS= read -r line; do summary+=("fuzz: $line"); done \
    < <(sed -n '/^==== fuzz summary/,$p' "$root/build/fuzz.log" | tail -n +2)
  [ "$fuzz_rc" -eq 0 ] || { status=1; summary+=("fuzz: FAILED (exit $fuzz_rc)"); }
fi
# ---- end of fuzz

echo
echo "==== summary"
printf '%s\n' "${summary[@]}"
# One closing line over every configuration's tests.
echo "total: $total_passed passed, $total_failed failed"
exit $status
