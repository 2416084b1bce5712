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
# Then every core oversubscribed, 1,024 clients, the host and a minimal C server in turns, for
# HOST_SATURATED_ROUNDS rounds (5), where the host may lose no answer, as the C server loses none.
# Usage: run.sh <server executable> <attack executable> <minimal server executable>; HOST_ATTACKS
# may name some attacks only
# (see host_attack, "starved" for wrk, "saturated" for the host beside the C server). The host listens below the system's ephemeral ports,
# on HOST_LOAD_PORT when it is set.
set -euo pipefail
server=$1
attack=$2
minimal=$3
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
# named <name>: true when HOST_ATTACKS names it, or names nothing.
named() { [[ -z "${HOST_ATTACKS:-}" || " $HOST_ATTACKS " == *" $1 "* ]]; }
if named starved; then
  starved ""
  # Every core kept busy by other programs, as on a loaded desktop.
  stress-ng --cpu "$(nproc)" --timeout 50s --quiet &
  stress=$!
  sleep 2
  starved ", every core busy"
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
fi
named saturated || exit 0

# Every core oversubscribed: 1,024 clients on one core, the host and a minimal C server (the same
# answer bytes, the same limit of open files) in turns, under the same load.
rounds=${HOST_SATURATED_ROUNDS:-5}
answer=$(mktemp)
minimal_pid=
trap 'kill $pid 2>/dev/null || true; [[ -n "$minimal_pid" ]] && kill "$minimal_pid" 2>/dev/null; rm -f "$fifo" "$answer"' EXIT
curl -s -i --raw -X POST -H "Authorization: Bearer bench-token" -H "Content-Type: application/json" \
  -H "Accept: application/json, text/event-stream" -d '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' \
  "http://127.0.0.1:$port/mcp" >"$answer"
minimal_port=$(free_ports 1)
rm -f "$fifo"
mkfifo "$fifo"
prlimit --nofile=1024:"$(ulimit -Hn)" "$minimal" "$minimal_port" "$answer" >"$fifo" &
minimal_pid=$!
state=
read -r -t 30 state _ <"$fifo" || true
[[ "$state" == ready ]] || { echo "the C server did not start" >&2; exit 1; }
stress-ng --cpu "$((2 * $(nproc)))" --timeout $((rounds * 45 + 10))s --quiet &
stress=$!
sleep 2
# saturated <name> <port>: one run; prints its figures and sets read_errors.
saturated() {
  local report
  report=$(taskset -c 0 wrk -t1 -c1024 -d20s -s "$here/../host_load/post.lua" "http://127.0.0.1:$2/mcp")
  read_errors=$(awk '/Socket errors/ {gsub(",", ""); print $6}' <<<"$report")
  read_errors=${read_errors:-0}
  printf '  %-11s %s; %s\n' "$1:" "$(awk '/requests in/ {print $1, "requests"}' <<<"$report")" \
    "$(grep -E "Socket errors" <<<"$report" | sed 's/^ *//' || echo "no socket errors")"
}
echo "every core oversubscribed (stress-ng --cpu $((2 * $(nproc)))): wrk pinned to one core, 1,024 clients, 20 s, each under a limit of 1,024 open files"
host_clean=0 minimal_clean=0
for ((round = 1; round <= rounds; round++)); do
  echo " round $round of $rounds (load $(cut -d' ' -f1 /proc/loadavg))"
  saturated host "$port"
  ((read_errors == 0)) && host_clean=$((host_clean + 1))
  saturated "C server" "$minimal_port"
  ((read_errors == 0)) && minimal_clean=$((minimal_clean + 1))
done
echo "  without a read error: host $host_clean of $rounds runs, C server $minimal_clean of $rounds (goal: the host in every run, as the C server)"
kill "$stress" 2>/dev/null || true
wait "$stress" 2>/dev/null || true
