#!/usr/bin/env bash
# Every include between folders runs downward: a folder may include its own files and those of the
# floors below it, never those above it or beside it. Prints each include that breaks this.
set -euo pipefail
cd "$(dirname "$0")/.."

# Floors, lowest first, separated by "|"; folders within one floor are siblings that may not include
# each other.
app_floors="platform|state|widgets|signature|windows|tools|host|relay|panel|shell"
lib_floors="platform|logging|eventsource|mcp/base|mcp/methods|mcp/server mcp/client"

check() {  # check <root> <floors>
  git ls-files "$1" | grep -E '\.(cpp|hpp)$' | xargs grep -H -E '^#include "' |
    awk -v root="$1/" -v floors="$2" '
      BEGIN {
        count = split(floors, levels, "|")
        for (i = 1; i <= count; i++) {
          n = split(levels[i], names, " ")
          for (j = 1; j <= n; j++) { rank[names[j]] = i; order[++total] = names[j] }
        }
      }
      function floor_of(path,   i, best) {
        best = ""
        for (i = 1; i <= total; i++)
          if (index(path, order[i] "/") == 1 && length(order[i]) > length(best)) best = order[i]
        return best
      }
      {
        file = substr($0, 1, index($0, ":") - 1)
        include = $0; sub(/^[^"]*"/, "", include); sub(/".*$/, "", include)
        from = floor_of(substr(file, length(root) + 1)); to = floor_of(include)
        if (from != "" && to != "" && from != to && rank[to] >= rank[from]) {
          print file " includes " include; faults++
        }
      }
      END { exit faults > 0 }'
}

status=0
check app "$app_floors" || status=1
check lib "$lib_floors" || status=1
if (( status != 0 )); then
  echo "check-layers: includes above run upward or sideways" >&2
fi
exit $status
