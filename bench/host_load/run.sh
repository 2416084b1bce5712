#!/usr/bin/env bash
# Loads the real local host with wrk, a new connection for every request, and beside it a minimal
# C server that sends the same answer bytes (the floor); each server alone on a core of its own,
# the load generator on others. Prints wrk's figures, RSS and CPU time per request of each, and
# the host's CPU per request as a multiple of the floor's for tools/list, tools/call and
# initialize, and for tools/list with a client name (as the relay sends on every request): the
# machine's speed and load weigh on both alike, so each ratio comes from short runs of the two in
# turn. Then the host again with a client name on every request, at 512 clients at once, where no request may fail, and under a flood of each kind at
# 256 clients, how long a single request of each other kind waits. Initialize is measured with the
# benchmark's own body and with each handshake that real clients send (tests/support/fixtures).
# Usage: run.sh <host executable> <minimal server executable> <probe executable> [seconds] [connections]
# The servers listen on ports below the system's ephemeral ones, from HOST_LOAD_PORT when it is set.
set -euo pipefail
host=$1
minimal=$2
probe=$3
seconds=${4:-60}
connections=${5:-32}
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../../tests/support/fixtures/client_initialize"
# The host's port, then a floor's for each kind of request after it (HOST_LOAD_PORT sets the first).
source "$here/../free_ports.sh"
port=${HOST_LOAD_PORT:-$(free_ports $((5 + $(find "$fixtures" -name '*.json' | wc -l))))}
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

declare -A bodies=(
  [tools/list]='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
  [tools/call]='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_company_profile","arguments":{}}}'
  [initialize]='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
)
methods=(tools/list tools/call initialize)
# The handshakes real clients send, each a kind of its own: "initialize (codex)" and so on.
for fixture in "$fixtures"/*.json; do
  kind="initialize ($(basename "$fixture" .json))"
  bodies[$kind]=$(tr -d '\r\n' <"$fixture")
  methods+=("$kind")
done
# The kinds of the ratios: each method, and tools/list again with a header naming the client.
named="tools/list (named)"
bodies[$named]=${bodies[tools/list]}
declare -A headers=([$named]="X-Inkwarden-Client: Bench%20Client")
kinds=("${methods[@]}" "$named")
declare -A floor_ports
offset=1
# header <kind>: sets `header` to the options that send the kind's header, if it has one.
header() {
  header=()
  [[ -z "${headers[$1]:-}" ]] || header=(-H "${headers[$1]}")
}
for method in "${kinds[@]}"; do
  # Each floor answers with exactly the bytes the host answers this kind with.
  answer="$work/answer-$offset"
  header "$method"
  curl -s -i --raw -X POST -H "Authorization: Bearer bench-token" -H "Content-Type: application/json" \
    -H "Accept: application/json, text/event-stream" "${header[@]}" -d "${bodies[$method]}" \
    "http://127.0.0.1:$port/mcp" >"$answer"
  grep -q '^HTTP/1.1 200' "$answer" || { echo "the host did not answer $method" >&2; exit 1; }
  floor_ports[$method]=$((port + offset))
  start "floor$offset" "$minimal_core" "$minimal" $((port + offset)) "$answer"
  offset=$((offset + 1))
done
minimal_pid=$floor1_pid

# round <pid> <url> <seconds> <clients> [wrk options...]: the CPU time per request (us) of one quiet run.
round() {
  local pid=$1 url=$2 duration=$3 clients=$4 user0 system0 user1 system1 requests
  shift 4
  read -r user0 system0 <<<"$(cpu_ticks "$pid")"
  requests=$(taskset -c "$load_cores" wrk -t3 -c"$clients" -d"${duration}s" -s "$here/post.lua" "$@" "$url" |
    awk '/requests in/ {print $1}')
  read -r user1 system1 <<<"$(cpu_ticks "$pid")"
  awk -v c=$((user1 - user0 + system1 - system0)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { if (n == 0) print 0; else printf "%.2f", c / hz / n * 1e6 }'
}

echo "== host, $connections clients"
load "$host_pid" "http://127.0.0.1:$port/mcp" "$connections"
echo
echo "== minimal C server, same answer, $connections clients"
load "$minimal_pid" "http://127.0.0.1:${floor_ports[tools/list]}/mcp" "$connections"
echo
# The ratios from short runs of the two in turn: a shared machine's speed drifts over a minute, and
# a drift inside one long run would weigh on one server only.
rounds=5
summary=()
round_seconds=$(((seconds + rounds - 1) / rounds))
((round_seconds >= 5)) || round_seconds=5
for clients in "$connections" 256; do
  offset=1
  for method in "${kinds[@]}"; do
    export HOST_LOAD_BODY="${bodies[$method]}"
    floor_pid_name="floor${offset}_pid"
    floor_pid=${!floor_pid_name}
    offset=$((offset + 1))
    # The same request to both: the floor reads the header's bytes too.
    header "$method"
    ratios=()
    for ((i = 1; i <= rounds; i++)); do
      host_cpu=$(round "$host_pid" "http://127.0.0.1:$port/mcp" "$round_seconds" "$clients" "${header[@]}")
      minimal_cpu=$(round "$floor_pid" "http://127.0.0.1:${floor_ports[$method]}/mcp" "$round_seconds" "$clients" \
        "${header[@]}")
      ratio=$(awk -v h="$host_cpu" -v m="$minimal_cpu" 'BEGIN { if (m > 0) printf "%.2f", h / m; else print 0 }')
      echo "$method, $clients clients, round $i of ${round_seconds}s: host $host_cpu us, floor $minimal_cpu us per request: ${ratio}x"
      ratios+=("$ratio")
    done
    mapfile -t sorted < <(printf '%s\n' "${ratios[@]}" | sort -n)
    summary+=("$method at $clients clients: host CPU per request ${sorted[$((rounds / 2))]}x the floor's (rounds ${sorted[0]}x to ${sorted[$((rounds - 1))]}x)")
  done
done
unset HOST_LOAD_BODY
echo "(each the median of $rounds rounds in turn)"
printf '%s\n' "${summary[@]}"
echo
echo "== host, $connections clients naming themselves"
load "$host_pid" "http://127.0.0.1:$port/mcp" "$connections" -H "X-Inkwarden-Client: Bench%20Client"
echo
echo "== host, 512 clients (every request answered: no socket errors, no non-2xx)"
load "$host_pid" "http://127.0.0.1:$port/mcp" 512
echo
echo "== starvation: a flood of one kind at 256 clients, single requests of the others meanwhile"
for flood in "${methods[@]}"; do
  HOST_LOAD_BODY="${bodies[$flood]}" taskset -c "$load_cores" wrk -t2 -c256 -d60s -s "$here/post.lua" \
    "http://127.0.0.1:$port/mcp" >/dev/null &
  flooder=$!
  pids+=("$flooder")
  sleep 2
  for method in "${methods[@]}"; do
    [[ "$method" == "$flood" ]] && continue
    echo -n "flood of $flood: "
    taskset -c "$minimal_core" "$probe" "$port" bench-token 50 "$method" "${bodies[$method]}" || true
  done
  kill "$flooder" 2>/dev/null || true
  wait "$flooder" 2>/dev/null || true
done
