#!/usr/bin/env bash
# Stops the stand-in started by start.sh, by the process id it printed, and waits
# until it has gone.
set -uo pipefail
pid=${1:?usage: stop.sh PID}
kill -TERM "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.05
done
kill -KILL "$pid" 2>/dev/null
exit 0
