#!/usr/bin/env bash
# bench/pulse_floor.cpp on a private PulseAudio server with the test devices:
#   bench/pulse_floor.sh [--runs N] [--seconds S]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
tools/build.sh default --target pulse_floor >/dev/null || { echo "build failed" >&2; exit 1; }
unset ZV_PULSE_PID
scratch=$(mktemp -d /tmp/zv-pulse-floor.XXXXXX)
cleanup() {
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
server_lines=$(tools/pulse/start.sh "$scratch/pulse") || { echo "the private server did not start" >&2; exit 1; }
eval "$server_lines"
build/default/bench/pulse_floor "$@"
