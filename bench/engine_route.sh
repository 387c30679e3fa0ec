#!/usr/bin/env bash
# The engine end to end on a private sound server: settled added latency, and for a 10 s
# tone the ring's under- and overruns, the stream xruns and the silent gaps on the
# headphones' monitor. Not a test: it prints figures and fails only when the engine does.
#   bench/engine_route.sh              the machine as it is, on a private PulseAudio
#   bench/engine_route.sh --load [N]   with N busy processes per core beside it (default 1;
#                                      1.5 is the figure the engine must hold without a gap)
#   bench/engine_route.sh --pipewire   on a private PipeWire session instead (either order)
#   bench/engine_route.sh --compare [--runs N] [--arms "ARM..."]
#                                      the settled latency and the tone alone, N times (default
#                                      10) for each arm in turn, then each arm's median with
#                                      the load beside it. An arm is a render target, adaptive
#                                      (the adapter's own) or a fixed one in ms, with /cN for
#                                      capture fragments of N ms instead of the adapter's:
#                                      the default arms are "adaptive 10 15" (10 ms: the floor)
#   bench/engine_route.sh --compare --beside PATH
#                                      each arm also run with another build of the bench
#                                      (PATH: its engine_route_bench), in the same rounds, as
#                                      the arm's name with "@beside"
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
per_core=0
server=pulse
compare=0
runs=
beside=
arms=(adaptive 10 15)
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
    --compare) compare=1 ;;
    --arms)
      read -r -a arms <<<"${2:-}"
      for arm in "${arms[@]}"; do
        [[ $arm =~ ^(adaptive|[1-9][0-9]*)(/c[1-9][0-9]*)?$ ]] || { echo "not an arm: $arm" >&2; exit 2; }
      done
      ((${#arms[@]})) || { echo "--arms needs arms" >&2; exit 2; }
      shift
      ;;
    --beside)
      [[ -x ${2:-} ]] || { echo "--beside needs a bench program" >&2; exit 2; }
      beside=$2
      shift
      ;;
    --runs)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "--runs needs a count" >&2; exit 2; }
      runs=$2
      shift
      ;;
    *)
      echo "usage: bench/engine_route.sh [--load [busy processes per core]] [--pipewire] [--compare [--runs N] [--arms \"ARM...\"] [--beside PATH]]" >&2
      exit 2
      ;;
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
if ((!compare)); then
  build/default/bench/engine_route_bench
  rc=$?
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit $rc
fi

# The arms side by side: each round runs every arm once, in turn, the order reversed from
# one round to the next, so a change of the machine's load falls on all of them alike.
if [[ -n $beside ]]; then
  both=()
  for arm in "${arms[@]}"; do both+=("$arm" "$arm@beside"); done
  arms=("${both[@]}")
fi
rc=0
for ((round = 1; round <= ${runs:-10}; round++)); do
  order=()
  for arm in "${arms[@]}"; do
    if ((round % 2)); then order+=("$arm"); else order=("$arm" "${order[@]}"); fi
  done
  for arm in "${order[@]}"; do
    args=(--route-only)
    bench=build/default/bench/engine_route_bench
    [[ $arm != *@beside ]] || bench=$beside
    plain=${arm%@beside}
    render=${plain%%/*}
    [[ $render == adaptive ]] || args+=(--render-ms "$render")
    [[ $plain != */c* ]] || args+=(--capture-ms "${plain##*/c}")
    load=$(cut -d' ' -f1 /proc/loadavg)
    "$bench" "${args[@]}" >"$scratch/run.txt" 2>"$scratch/run.err" || rc=1
    line=$(grep '^run figures: ' "$scratch/run.txt" | tail -n 1)
    echo "round $round, arm $arm: ${line#run figures: } (load average $load)"
    [[ -n $line ]] || { cat "$scratch/run.txt" "$scratch/run.err"; rc=1; continue; }
    echo "$arm ${line#run figures: } load=$load" >>"$scratch/figures.txt"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -s $scratch/figures.txt ]] && python3 - "$scratch/figures.txt" <<'EOF_SUMMARY'
import statistics
import sys

arms = {}
for line in open(sys.argv[1]):
    arm, *pairs = line.split()
    arms.setdefault(arm, []).append(dict(pair.split("=", 1) for pair in pairs))
for arm, found in arms.items():
    latency = [float(f["latency_ms"]) for f in found]
    load = [float(f["load"]) for f in found]
    print(f"arm {arm}, {len(found)} runs: settled latency median "
          f"{statistics.median(latency):.2f} ms ({min(latency):.2f} to {max(latency):.2f}); the engine's own gaps "
          f"in the tone: {' '.join(f['engine_gaps'] for f in found)}; after the first adjustment: "
          f"{' '.join(f['gaps_after_adjustment'] for f in found)}; a bare real-time thread's latest wake-up "
          f"in the tone: {' '.join(f.get('probe_late_ms', '?') for f in found)} ms; target at the end: "
          f"{' '.join(f['target_ms'] for f in found)} ms; load average {min(load):.1f} to {max(load):.1f}")
EOF_SUMMARY
exit $rc
