#!/usr/bin/env bash
# Attacks the real local host as another local program could: 256 connections of 4 MiB header and
# 4 MiB body, and 64 of 4 MiB of small numbers with the token (the host's memory, at its peak and
# after), then floods of connections that hold on without the token and come back at once when
# closed, while a request with the token is timed every 100 ms: 1,000 idle and 300 heads sent a
# byte a second (also right after a late head with the token), 300 such heads, 300 and 800 bodies
# sent a byte a second, 1,000 of a mix (idle, slow heads, slow bodies, 60 KB heads without end),
# 1,000 and 3,000 heads begun 1.5 s after the connect; then 500 token-less requests a second left
# open (how long a well-formed request waits meanwhile), then token-less bodies of small numbers
# sent over and over,
# unterminated heads that fill the budget and idle connections after late heads with the token (how
# long a request with the token waits). Last, clients starved of CPU: wrk pinned to one core, 512
# and 1,024 clients for 20 s, also with every core kept busy by stress-ng, where no request may fail.
# Usage: run.sh <server executable> <attack executable>; HOST_ATTACKS may name some attacks only
# (see host_attack, and "starved" for wrk). The host listens below the system's ephemeral ports,
# on HOST_LOAD_PORT when it is set.
set -euo pipefail
server=$1
attack=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../free_ports.sh"
port=${HOST_LOAD_PORT:-$(free_ports 1)}
# The attacks hold thousands of connections: this script and its tools take the most they may.
ulimit -S -n "$(ulimit -H -n)"

fifo=$(mktemp -u)
mkfifo "$fifo"
# Started as from a desktop session, whose soft limit of open files is 1,024.
prlimit --nofile=1024:"$(ulimit -Hn)" "$server" "$port" bench-token >"$fifo" &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$fifo"' EXIT
state=
read -r -t 30 state _ <"$fifo" || true
[[ "$state" == ready ]] || { echo "host did not start" >&2; exit 1; }
"$attack" "$port" "$pid" bench-token ${HOST_ATTACKS:-}
starved() {
  for clients in 512 1024; do
    echo "starved clients$1: wrk pinned to one core, $clients clients, 20 s"
    taskset -c 0 wrk -t1 -c"$clients" -d20s -s "$here/../host_load/post.lua" "http://127.0.0.1:$port/mcp" |
      grep -E "requests in|Socket errors|Non-2xx" || true
  done
}
[[ -n "${HOST_ATTACKS:-}" && "${HOST_ATTACKS}" != *starved* ]] && exit 0
starved ""
# Every core kept busy by other programs, as on a loaded desktop.
stress-ng --cpu "$(nproc)" --timeout 50s --quiet &
stress=$!
sleep 2
starved ", every core busy"
kill "$stress" 2>/dev/null || true
wait "$stress" 2>/dev/null || true
