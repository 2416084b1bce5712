#!/usr/bin/env bash
# Loads the real local host with wrk, a new connection for every tools/list, and beside it a
# minimal C server that sends the same answer bytes; each server alone on a core of its own, the
# load generator on others. Prints wrk's figures, RSS and CPU time per request of each, and the
# host's CPU per request as a multiple of the C server's: the machine's speed and load weigh on
# both alike, so the ratio comes from short runs of the two in turn. Then the host again with a
# client name on every request (as the relay sends it), and at 512 clients at once, where no
# request may fail.
# Usage: run.sh <host executable> <minimal server executable> [seconds] [connections]
set -euo pipefail
host=$1
minimal=$2
seconds=${3:-60}
connections=${4:-32}
port=${HOST_LOAD_PORT:-47311}
here=$(cd "$(dirname "$0")" && pwd)
cores=$(nproc)
host_core=$((cores - 1))
minimal_core=$((cores - 2))
load_cores="0-$((cores > 5 ? 3 : cores - 3))"
ulimit -n 8192 2>/dev/null || true

rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }
# User and system CPU time in clock ticks (fields 14 and 15; the name before them has no blank).
cpu_ticks() { awk '{print $14, $15}' "/proc/$1/stat"; }

work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# start <name> <core> <command...>: starts a server pinned to the core and waits for "ready".
start() {
  local name=$1 core=$2
  shift 2
  mkfifo "$work/$name"
  taskset -c "$core" "$@" >"$work/$name" &
  pids+=($!)
  eval "${name}_pid=$!"
  local state=
  # A server that never says "ready" counts as not started.
  read -r -t 30 state _ <"$work/$name" || true
  [[ "$state" == ready ]] || { echo "$name did not start" >&2; exit 1; }
}

# load <pid> <url> <clients> [wrk options...]: warms up, measures, prints; sets cpu_per_request (us).
load() {
  local pid=$1 url=$2 clients=$3
  shift 3
  taskset -c "$load_cores" wrk -t2 -c"$clients" -d3s -s "$here/post.lua" "$@" "$url" >/dev/null
  echo "RSS before: $(rss "$pid")"
  local user0 system0 user1 system1 report requests
  read -r user0 system0 <<<"$(cpu_ticks "$pid")"
  report=$(taskset -c "$load_cores" wrk -t3 -c"$clients" -d"${seconds}s" --latency -s "$here/post.lua" "$@" "$url")
  read -r user1 system1 <<<"$(cpu_ticks "$pid")"
  echo "$report"
  echo "RSS after:  $(rss "$pid")"
  requests=$(awk '/requests in/ {print $1}' <<<"$report")
  cpu_per_request=$(awk -v u=$((user1 - user0)) -v s=$((system1 - system0)) -v n="$requests" \
    -v hz="$(getconf CLK_TCK)" 'BEGIN { if (n == 0) print 0; else printf "%.2f", (u + s) / hz / n * 1e6 }')
  awk -v u=$((user1 - user0)) -v s=$((system1 - system0)) -v n="$requests" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    if (n == 0) exit
    usr = u / hz / n * 1e6; sys = s / hz / n * 1e6
    printf "CPU per request: user %.1f us, system %.1f us; one core at this speed serves %.0f req/s\n",
      usr, sys, 1e6 / (usr + sys)
  }'
}

start host "$host_core" "$host" "$port" bench-token
# The C server answers with exactly the bytes the host answers a tools/list with.
curl -s -i --raw -X POST -H "Authorization: Bearer bench-token" -H "Content-Type: application/json" \
  -H "Accept: application/json, text/event-stream" -d '{"jsonrpc":"2.0","id":1,"method":"tools/list"}' \
  "http://127.0.0.1:$port/mcp" >"$work/answer"
grep -q '^HTTP/1.1 200' "$work/answer" || { echo "the host did not answer tools/list" >&2; exit 1; }
start minimal "$minimal_core" "$minimal" $((port + 1)) "$work/answer"

# round <pid> <url> <seconds>: the CPU time per request (us) of one quiet run.
round() {
  local pid=$1 url=$2 user0 system0 user1 system1 requests
  read -r user0 system0 <<<"$(cpu_ticks "$pid")"
  requests=$(taskset -c "$load_cores" wrk -t3 -c"$connections" -d"${3}s" -s "$here/post.lua" "$url" |
    awk '/requests in/ {print $1}')
  read -r user1 system1 <<<"$(cpu_ticks "$pid")"
  awk -v c=$((user1 - user0 + system1 - system0)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n == 0) print 0; else printf "%.2f", c / hz / n * 1e6 }'
}

echo "== host, $connections clients"
load "$host_pid" "http://127.0.0.1:$port/mcp" "$connections"
echo
echo "== minimal C server, same answer, $connections clients"
load "$minimal_pid" "http://127.0.0.1:$((port + 1))/mcp" "$connections"
echo
# The ratio from short runs of the two in turn: a shared machine's speed drifts over a minute, and
# a drift inside one long run would weigh on one server only.
rounds=5
round_seconds=$(((seconds + rounds - 1) / rounds))
((round_seconds >= 5)) || round_seconds=5
ratios=()
for ((i = 1; i <= rounds; i++)); do
  host_cpu=$(round "$host_pid" "http://127.0.0.1:$port/mcp" "$round_seconds")
  minimal_cpu=$(round "$minimal_pid" "http://127.0.0.1:$((port + 1))/mcp" "$round_seconds")
  ratio=$(awk -v h="$host_cpu" -v m="$minimal_cpu" 'BEGIN { if (m > 0) printf "%.2f", h / m; else print 0 }')
  echo "round $i of ${round_seconds}s: host $host_cpu us, C server $minimal_cpu us per request: ${ratio}x"
  ratios+=("$ratio")
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p")
echo "host CPU per request: ${median}x the minimal C server's (the median of $rounds rounds in turn)"
echo
echo "== host, $connections clients naming themselves"
load "$host_pid" "http://127.0.0.1:$port/mcp" "$connections" -H "X-Inkwarden-Client: Bench%20Client"
echo
echo "== host, 512 clients (every request answered: no socket errors, no non-2xx)"
load "$host_pid" "http://127.0.0.1:$port/mcp" 512
