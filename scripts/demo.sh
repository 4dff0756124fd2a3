#!/usr/bin/env bash
# The library's main job in one command: installs what is missing, builds,
# and runs the console tool's scripted session against the simulated probe.
#   bash scripts/demo.sh          Linux build (build/linux)
#   bash scripts/demo.sh --wine   Windows DLL under Wine (build/win32)
# Other arguments go to `qlx_console demo` (see `qlx_console demo --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

wine_build=0
demo_args=()
for argument in "$@"; do
  if [ "$argument" = "--wine" ]; then
    wine_build=1
  else
    demo_args+=("$argument")
  fi
done

if [ "$(id -u)" -eq 0 ]; then
  bash "$root/scripts/install-deps.sh"
else
  echo "demo: not root, so nothing is installed; the build needs what scripts/install-deps.sh lists"
fi

build() {
  local dir=$1; shift
  echo "demo: building $dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  # The tool, the library and the simulated probe are all the demo needs.
  cmake --build "$dir" -j "$jobs" --target qlx_console qlx4xx_varp qlx770_io
}

mkdir -p "$root/build"
if [ "$wine_build" -eq 1 ]; then
  dir=$root/build/win32
  build "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
  # The prefix the tests use (scripts/test-all.sh, cmake/wine-run.sh): one
  # prefix of several hundred megabytes is enough.
  export WINEPREFIX=${WINEPREFIX:-$root/build/win32/wineprefix}
  export WINEDEBUG=-all
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "demo: creating the Wine prefix $WINEPREFIX (once, takes a few seconds)"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
  fi
  cd "$dir/bin"
  exec wine "$dir/bin/qlx_console.exe" demo "${demo_args[@]}"
else
  dir=$root/build/linux
  build "$dir"
  exec "$dir/bin/qlx_console" demo "${demo_args[@]}"
fi
