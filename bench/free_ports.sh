# Sourced by the benchmarks that start servers on loopback ports.
#
# free_ports <count>: prints the first of <count> consecutive ports that no TCP socket uses now,
# below the system's range of ephemeral ports: any outgoing connection (a load generator opens
# thousands) may take a port of that range as its own at any moment, and a server started there
# later fails with "Address already in use". The start is drawn at random, so that runs side by
# side seldom meet.
free_ports() {
  local count=$1 low high first port try taken
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  local floor=10000
  ((low - count > floor)) || { echo "free_ports: no room below the ephemeral ports ($low)" >&2; return 1; }
  declare -A used=()
  # The local address's port, in hexadecimal, of every TCP socket of the machine.
  while read -r _ address _; do
    port=${address##*:}
    [[ $port =~ ^[0-9A-F]{4}$ ]] && used[$((16#$port))]=1
  done < <(cat /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  for ((try = 0; try < 100; try++)); do
    first=$((floor + (RANDOM * 32768 + RANDOM) % (low - count - floor)))
    taken=
    for ((port = first; port < first + count; port++)); do
      [[ -n "${used[$port]:-}" ]] && taken=1 && break
    done
    [[ -z "$taken" ]] && { echo "$first"; return 0; }
  done
  echo "free_ports: no $count free ports found" >&2
  return 1
}
