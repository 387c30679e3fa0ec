#!/usr/bin/env bash
# The engine end to end on a private PulseAudio server: settled added latency, and for a
# 10 s tone the ring's under- and overruns, the stream xruns and the silent gaps on the
# headphones' monitor. Not a test: it prints figures and fails only when the engine does.
#   bench/engine_route.sh              the machine as it is
#   bench/engine_route.sh --load [N]   with N busy processes per core beside it (default 1;
#                                      1.5 is the figure the engine must hold without a gap)
set -uo pipefail
cd "$(dirname "$0")/.."
per_core=0
if [[ ${1:-} == --load ]]; then
  per_core=${2:-1}
  [[ $per_core =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "--load takes busy processes per core, e.g. 1.5" >&2; exit 2; }
fi

tools/build.sh default --target engine_route_bench >/dev/null || { echo "build failed" >&2; exit 1; }
unset ZV_PULSE_PID
scratch=$(mktemp -d /tmp/zv-engine-route.XXXXXX)
burners=()
cleanup() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null; done
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
server_lines=$(tools/pulse/start.sh "$scratch/pulse") || { echo "the private server did not start" >&2; exit 1; }
eval "$server_lines"

busy=$(awk -v n="$(nproc)" -v k="$per_core" 'BEGIN { printf "%d", n * k + 0.5 }')
if ((busy > 0)); then
  for _ in $(seq 1 "$busy"); do
    bash -c 'while :; do :; done' &
    burners+=($!)
  done
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); busy processes started here: ${#burners[@]}"
build/default/bench/engine_route_bench
rc=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $rc
