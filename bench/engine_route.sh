#!/usr/bin/env bash
# The engine end to end on a private sound server: settled added latency, and for a 10 s
# tone the ring's under- and overruns, the stream xruns and the silent gaps on the
# headphones' monitor. Not a test: it prints figures and fails only when the engine does.
#   bench/engine_route.sh              the machine as it is, on a private PulseAudio
#   bench/engine_route.sh --load [N]   with N busy processes per core beside it (default 1;
#                                      1.5 is the figure the engine must hold without a gap)
#   bench/engine_route.sh --pipewire   on a private PipeWire session instead (either order)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
per_core=0
server=pulse
while (($#)); do
  case $1 in
    --load)
      per_core=1
      if [[ ${2:-} =~ ^[0-9]+([.][0-9]+)?$ ]]; then
        per_core=$2
        shift
      fi
      ;;
    --pipewire) server=pipewire ;;
    *) echo "usage: bench/engine_route.sh [--load [busy processes per core]] [--pipewire]" >&2; exit 2 ;;
  esac
  shift
done

tools/build.sh default --target engine_route_bench >/dev/null || { echo "build failed" >&2; exit 1; }
unset ZV_PULSE_PID ZV_PIPEWIRE_PIDS
scratch=$(mktemp -d /tmp/zv-engine-route.XXXXXX)
burners=()
cleanup() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null; done
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  if [[ -n ${ZV_PIPEWIRE_PIDS:-} ]]; then tools/pipewire/stop.sh "$ZV_PIPEWIRE_PIDS"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
server_lines=$(tools/$server/start.sh "$scratch/$server") || { echo "the private server did not start" >&2; exit 1; }
eval "$server_lines"
# The processes whose threads the bench prints: the server, or PipeWire's daemon and its
# PulseAudio service.
if [[ $server == pulse ]]; then
  export ZV_SERVER_PIDS=$ZV_PULSE_PID
else
  read -r -a session <<<"$ZV_PIPEWIRE_PIDS"
  export ZV_SERVER_PIDS="${session[1]} ${session[3]}"
fi
echo "sound server: $server ($(pactl info | sed -n 's/^Server Name: //p'))"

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
