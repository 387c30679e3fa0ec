#!/usr/bin/env bash
# Stops the private server that tools/pulse/start.sh started: by its process
# id (argument or ZV_PULSE_PID), waiting up to 5 s before forcing it.
set -uo pipefail
pid=${1:-${ZV_PULSE_PID:-}}
[[ -n $pid ]] || { echo "tools/pulse/stop.sh: no process id" >&2; exit 1; }
kill "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
kill -9 "$pid" 2>/dev/null || true
