#!/usr/bin/env bash
# The library's main job in one command: installs what is missing, builds,
# and runs the console tool's scripted session against the simulated probe.
#   bash scripts/demo.sh          Linux build (build/linux)
#   bash scripts/demo.sh --wine   Windows DLL under Wine (build/win32)
#   bash scripts/demo.sh --remote the same session's steps through the probe
#                                 server on loopback (build/linux): library ->
#                                 qlxnet_io -> qlx_probe_server -> simulated probe
# Other arguments go to `qlx_console demo` (see `qlx_console demo --help`).
# JOBS=N sets how many jobs the build runs at once (default: nproc).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

wine_build=0
remote=0
demo_args=()
for argument in "$@"; do
  if [ "$argument" = "--wine" ]; then
    wine_build=1
  elif [ "$argument" = "--remote" ]; then
    remote=1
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

# Each step one console command through the network adapter, its output
# shown and checked for the text it must hold.
remote_demo() {
  local bin=$1
  local log
  log=$(mktemp)
  "$bin/qlx_probe_server" --adapter qlx770 --listen 127.0.0.1:0 2>"$log" &
  local server=$!
  trap 'kill '"$server"' 2>/dev/null; wait '"$server"' 2>/dev/null; rm -f '"$log" EXIT
  local port=""
  for _ in $(seq 100); do
    # Nothing logged yet is no failure: the loop asks again.
    port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$log" | head -n 1 | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log"; echo "demo: the probe server did not start"; exit 1; }
  export QLXNET_SERVER=127.0.0.1:$port
  echo "demo: probe server on $QLXNET_SERVER serving the simulated probe (qlx770_io)"
  local connect=(--emu qlxnet:0 --main qlxnet.out)
  local steps=0 passed=0
  step() {
    local title=$1 expect=$2; shift 2
    steps=$((steps + 1))
    printf '[%2d] %s\n     qlx_console %s\n' "$steps" "$title" "$*"
    local out
    out=$("$bin/qlx_console" "$@" "${connect[@]}" 2>&1)
    local rc=$?
    printf '%s\n' "$out" | sed 's/^/       /'
    if [ $rc -eq 0 ] && grep -qF -- "$expect" <<<"$out"; then
      passed=$((passed + 1)); echo "     PASS: $expect"
    else
      echo "     FAIL: exit $rc, expected \"$expect\""
    fi
  }
  step "connect: image uploaded to the server, version gate" "firmware gate:    passed" info
  step "interface lookups" "caller = 4" lookup kelpo echo arith caller
  step "echo of a u32" "result: u32 5" call echo 0 u32:5 --result u32
  step "echo of a string" 'result: str "hello, probe"' call echo 1 "str:hello, probe" --result str
  step "echo of bytes" "result: bytes[3] 0a0b0c" call echo 2 bytes:0a0b0c --result bytes
  step "arithmetic" "result: u32 42" call arith 0 u32:40 u32:2 --result u32
  step "the probe calls a host object back" "-> i32 42" serve --method 2 i32:40 i32:2
  step "channel data out" "sent 13 bytes in 1 message" send --text "hello channel"
  step "channel reset" "channel 0 reset" reset
  echo
  echo "demo: the end of the probe server's log (one session per step):"
  tail -n 12 "$log" | sed 's/^/  /'
  echo "demo --remote: $steps steps, $passed passed, $((steps - passed)) failed"
  [ "$passed" -eq "$steps" ]
}

mkdir -p "$root/build"
if [ "$remote" -eq 1 ]; then
  dir=$root/build/linux
  build "$dir"
  cmake --build "$dir" -j "$jobs" --target qlx_probe_server qlxnet_io qlxnet_image
  remote_demo "$dir/bin"
  exit $?
elif [ "$wine_build" -eq 1 ]; then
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
