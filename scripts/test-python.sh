#!/usr/bin/env bash
# Builds the Python package's wheel from a Linux build tree (the library,
# the simulated probe and its images bundled), installs it into a fresh
# virtual environment, checks the annotations with mypy --strict, and runs
# the package's pytest suite and the example project as a user would.
#   BUILD_DIR=<dir>   the Linux build tree (default build/linux)
# The last line is "python: <passed> passed, <failed> failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/linux}
bin=$build/bin
work=$build/python
python=/usr/bin/python3
status=0
passed=0
failed=0

fail() { echo "test-python: $*"; echo "python: $passed passed, $((failed + 1)) failed"; exit 1; }

[ -f "$bin/libqlx4xx_varp.so" ] || fail "no $bin/libqlx4xx_varp.so: build the linux configuration first"

echo "==== python: wheel"
rm -rf "$work"
mkdir -p "$work/stage" "$work/dist"
cp -r "$root/python/pyproject.toml" "$root/python/README.md" "$root/python/src" "$work/stage/"
find "$work/stage" -name __pycache__ -prune -exec rm -rf {} +
lib=$work/stage/src/qlx4xx_varp/_lib
mkdir -p "$lib"
# The real file under the plain name: a wheel keeps no symbolic links.
cp -L "$bin/libqlx4xx_varp.so" "$lib/libqlx4xx_varp.so"
cp "$bin/qlx770_io.so" "$bin"/qlx770*.bin "$lib/"
# Bundled Linux binaries make the wheel one for this platform only.
printf '[bdist_wheel]\npython_tag = py3\nplat_name = linux_%s\n' "$(uname -m)" > "$work/stage/setup.cfg"
(cd "$work/stage" && "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
    -w "$work/dist" . ) > "$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; fail "wheel build failed"; }
wheel=$(ls "$work"/dist/qlx4xx_varp-*.whl)
echo "built $(basename "$wheel")"

echo "==== python: virtual environment"
"$python" -m venv --system-site-packages "$work/venv" || fail "venv failed"
"$work/venv/bin/python" -m pip install --no-index --no-deps --quiet "$wheel" || fail "install failed"

echo "==== python: mypy --strict"
if (cd "$root/python" && mypy --strict --cache-dir "$work/mypy-cache" src/qlx4xx_varp); then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); status=1
fi

# Runs pytest in a directory; adds its counts and echoes its closing line.
run_pytest() {
  local name=$1 dir=$2; shift 2
  local log=$work/$name.log
  echo "==== python: $name"
  (cd "$dir" && env -u QLX4XX_VARP_LIBRARY -u PYTHONPATH \
     "$work/venv/bin/python" -m pytest -p no:cacheprovider "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E '^=+ .* in [0-9.]+s' "$log" | tail -n 1)
  local p f e
  p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  e=$(grep -oE '[0-9]+ errors?' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + p)); failed=$((failed + f + e))
  if [ "$rc" -eq 5 ]; then
    # pytest found nothing to run: the suite is missing, which is a failure here.
    echo "test-python: $name: pytest collected no tests (exit 5)"; failed=$((failed + 1)); status=1
  elif [ "$rc" -ne 0 ]; then
    [ "$((f + e))" -gt 0 ] || failed=$((failed + 1))
    status=1
  fi
}

run_pytest suite "$root/python/tests"
run_pytest example "$root/python/examples/probe_checks"

echo "python: $passed passed, $failed failed"
exit $status
