#!/usr/bin/env bash
# Runs the whole Linux test suite under valgrind memcheck: ctest -T memcheck
# in the Linux build, so every test runs with its own command line, working
# directory, environment, fixtures and resource locks, each wrapped in
# valgrind. A test fails when memcheck finds an error or a definitely lost
# block (--error-exitcode), so the run fails on any of them.
#   scripts/valgrind.sh                 build/linux (configured and built if missing)
#   BUILD_DIR=path scripts/valgrind.sh  another non-sanitized Linux build
#   JOBS=n                              parallel tests (default: all processors)
#   VALGRIND_TIMEOUT=s                  per-test limit (default 900 s)
#   extra arguments go to ctest (e.g. -R XdrComposite)
# Per-test reports: <build>/Testing/Temporary/MemoryChecker.<n>.log.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build/linux}
jobs=${JOBS:-$(nproc)}
limit=${VALGRIND_TIMEOUT:-900}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1
fi
if grep -q '^QLX_SANITIZE:BOOL=ON' "$dir/CMakeCache.txt"; then
  echo "valgrind: $dir is a sanitizer build; use a plain Linux build" >&2
  exit 1
fi
cmake --build "$dir" -j "$jobs" -- -k 0 || echo "valgrind: some targets did not build; running what did"

# The memcheck settings ctest -T memcheck reads. The project does not
# include CTest's dashboard module, so the file is written here.
#  --soname-synonyms=somalloc=nouserintercepts: tests that replace operator
#    new (allocation counting, refused allocations) keep their own, over
#    malloc; valgrind still sees every block through malloc and free.
#  definite leaks are errors; reachable blocks at exit (the process-wide
#    logger and tables, which live until the process ends) are not.
cat >"$dir/DartConfiguration.tcl" <<CONF
SourceDirectory: $root
BuildDirectory: $dir
MemoryCheckType: Valgrind
MemoryCheckCommand: $(command -v valgrind)
MemoryCheckCommandOptions: --error-exitcode=99 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --soname-synonyms=somalloc=nouserintercepts --num-callers=30
MemoryCheckSuppressionFile: $root/scripts/valgrind.supp
CONF

log=$dir/valgrind.log
rm -f "$dir"/Testing/Temporary/MemoryChecker.*.log
(cd "$dir" && ctest -T memcheck -j "$jobs" --timeout "$limit" "$@") 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}

reports=("$dir"/Testing/Temporary/MemoryChecker.*.log)
checked=0; with_errors=0; with_lost=0
for r in "${reports[@]}"; do
  [ -f "$r" ] || continue
  checked=$((checked + 1))
  grep -qE 'ERROR SUMMARY: [1-9]' "$r" && with_errors=$((with_errors + 1))
  grep -qE 'definitely lost: [1-9]' "$r" && with_lost=$((with_lost + 1))
done

echo
echo "==== valgrind summary ($dir)"
grep -E '[0-9]+% tests passed' "$log" | tail -n 1
echo "memcheck reports: $checked; with errors: $with_errors; with definitely lost blocks: $with_lost"
sed -n '/^Memory checking results:/,/^$/p' "$log" | head -n 20
exit $rc
