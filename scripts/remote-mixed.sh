#!/usr/bin/env bash
# The remote probe across platforms: the Linux probe server serving the
# simulated probe, the Windows library and network adapter under Wine as its
# client, running the remote end-to-end tests.
#   bash scripts/remote-mixed.sh [LINUX_BUILD] [WIN32_BUILD]
# Both builds must exist (scripts/test-all.sh makes them: build/linux and
# build/win32). Prints the tests' summary; fails when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$root/build/linux}
win32=${2:-$root/build/win32}
server=$linux/bin/qlx_probe_server
tests=$win32/bin/remote_e2e_tests.exe
for f in "$server" "$tests" "$win32/bin/qlxnet_io.dll" "$win32/bin/qlxnet.bin"; do
  [ -e "$f" ] || { echo "remote-mixed: $f is missing (build both configurations first)"; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$win32/wineprefix}
export WINEDEBUG=-all

log=$(mktemp)
"$server" --adapter qlx770 --listen 127.0.0.1:0 2>"$log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -f "$log"' EXIT
port=""
for _ in $(seq 100); do
  port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$log" | head -n 1 | cut -d: -f2)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$log"; echo "remote-mixed: the server did not start"; exit 1; }
echo "remote-mixed: Linux server on 127.0.0.1:$port, Windows client under Wine"
cd "$win32/bin"
QLXNET_TEST_SERVER=127.0.0.1:$port timeout 300 wine "$tests" --gtest_filter='RemoteSession.*'
rc=$?
echo "remote-mixed: the server's log:"
cat "$log"
exit $rc
