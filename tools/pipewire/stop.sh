#!/usr/bin/env bash
# Stops the private session that tools/pipewire/start.sh started: its processes by id
# (arguments or ZV_PIPEWIRE_PIDS), the last started first, each waited for up to 5 s
# before it is forced.
set -uo pipefail
read -r -a pids <<<"${*:-${ZV_PIPEWIRE_PIDS:-}}"
((${#pids[@]})) || { echo "tools/pipewire/stop.sh: no process ids" >&2; exit 1; }
for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
  pid=${pids[i]}
  kill "$pid" 2>/dev/null || continue
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
done
exit 0
