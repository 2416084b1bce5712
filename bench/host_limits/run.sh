#!/usr/bin/env bash
# Attacks the real local host as another local program could: 256 connections of 4 MiB header and
# 4 MiB body, and 64 of 4 MiB of small numbers with the token (the host's memory, at its peak and
# after), then 1,000 idle and 300 slow connections (also right after a late head with the token),
# 300 and 800 slow token-less bodies, then 500 token-less requests a second left open (how long a
# well-formed request waits meanwhile). Last, clients starved of CPU: wrk pinned to one core, 512
# clients for 20 s, where no request may fail.
# Usage: run.sh <server executable> <attack executable>
set -euo pipefail
server=$1
attack=$2
port=${HOST_LOAD_PORT:-47311}
here=$(cd "$(dirname "$0")" && pwd)
ulimit -n 8192

fifo=$(mktemp -u)
mkfifo "$fifo"
"$server" "$port" bench-token >"$fifo" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$fifo"' EXIT
state=
read -r -t 30 state _ <"$fifo" || true
[[ "$state" == ready ]] || { echo "host did not start" >&2; exit 1; }
"$attack" "$port" "$pid" bench-token
echo "starved clients: wrk pinned to one core, 512 clients, 20 s"
taskset -c 0 wrk -t1 -c512 -d20s -s "$here/../host_load/post.lua" "http://127.0.0.1:$port/mcp" |
  grep -E "requests in|Socket errors|Non-2xx" || true
