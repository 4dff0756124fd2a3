#!/bin/sh
# Runs a command against a probe server of its own on loopback:
#   with_probe_server.sh SERVER MODE -- COMMAND...
# SERVER is qlx_probe_server, serving the simulated probe beside it; the
# command gets QLXNET_SERVER for its port. MODE:
#   plain   no token
#   token   the server wants a token, and the command holds another one
#   busy    another client holds the probe while the command runs
set -u
server=$1 mode=$2
shift 3
work=$(mktemp -d)
trap 'kill $server_pid $holder_pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
server_pid="" holder_pid=""
token_option=""
if [ "$mode" = token ]; then
  (umask 077; echo "the token the server holds, 32 chars" >"$work/server_token"
   echo "another token, the client's own, 32 ch" >"$work/client_token")
  token_option="--token-file $work/server_token"
  export QLXNET_TOKEN_FILE="$work/client_token"
fi
# shellcheck disable=SC2086
"$server" --adapter qlx770 --listen 127.0.0.1:0 $token_option 2>"$work/log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/log" | head -n 1 | cut -d: -f2)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/log" >&2; echo "with_probe_server: the server did not start" >&2; exit 99; }
export QLXNET_SERVER=127.0.0.1:$port
if [ "$mode" = busy ]; then
  # The command's own tool, holding the probe for a few seconds.
  "$1" --tmpdir "$work" watch --emu qlxnet:0 --main qlxnet.out --for 5 >/dev/null 2>&1 &
  holder_pid=$!
  for _ in $(seq 100); do
    grep -q 'opened the probe connection' "$work/log" && break
    sleep 0.05
  done
fi
"$@"
