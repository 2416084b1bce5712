#!/usr/bin/env bash
# Attacks the real local host as another local program could: 256 connections of 4 MiB header and
# 4 MiB body, and 64 of 4 MiB of small numbers with the token (the host's memory, at its peak and
# after), then 1,000 idle and 300 slow connections, then 500 token-less requests a second left
# open (how long a well-formed request waits meanwhile).
# Usage: run.sh <server executable> <attack executable>
set -euo pipefail
server=$1
attack=$2
port=${HOST_LOAD_PORT:-47311}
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
