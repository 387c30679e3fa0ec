#!/usr/bin/env bash
# Starts a private PipeWire session (pipewire, wireplumber and pipewire-pulse, the
# PulseAudio service most Linux desktops run, on a session bus and runtime folder of
# its own) with the same test devices as tools/pulse/start.sh, and prints the shell
# lines that point clients at it; use it as
#   eval "$(tools/pipewire/start.sh [--probe-sinks] [FOLDER])"
# which sets XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER and
# ZV_PIPEWIRE_PIDS (stop the session with tools/pipewire/stop.sh).
#
# Sinks: headphones "Headphones", speakers "Speakers" (the default sink), cable_input
# "CABLE Input (VB-Audio Virtual Cable)"; source cable_output "CABLE Output (VB-Audio
# Virtual Cable)", a remap of the cable sink's monitor (the default source). All 48 kHz
# float stereo. --probe-sinks adds the sinks of differing shape that tools/pulse/start.sh
# adds: probe_44k "Studio Monitor 44k", probe_s16 "Line Out 16-bit", probe_mono "Mono Speaker".
# --bare starts the session with none of these devices (a user's server before
# tools/desktop-cable.sh).
set -euo pipefail

probe_sinks=0 bare=0
case ${1:-} in
  --probe-sinks) probe_sinks=1 && shift ;;
  --bare) bare=1 && shift ;;
esac

dir=${1:-$(mktemp -d /tmp/zv-pipewire.XXXXXX)}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# $dir exists by now: the mode is meant for the runtime folder alone.
# shellcheck disable=SC2174
mkdir -p -m 700 "$dir/runtime"
mkdir -p "$dir/config" "$dir/state"
export XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
unset PULSE_SERVER PULSE_RUNTIME_PATH PIPEWIRE_REMOTE

pids=()
give_up() {
  echo "tools/pipewire/start.sh: $1; the logs:" >&2
  tail -n 20 "$dir"/*.log >&2 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  exit 1
}

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile </dev/null >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [[ -S $dir/bus ]] && break; sleep 0.1; done
[[ -S $dir/bus ]] || give_up "the session bus did not start"

pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.1; done
[[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] || give_up "pipewire did not start"
wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
pids+=($!)
pipewire-pulse </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
pids+=($!)

export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
up=0
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then
    up=1
    break
  fi
  sleep 0.1
done
((up)) || give_up "pipewire-pulse did not answer"

# Names with spaces go in double quotes inside the single-quoted property list, the one
# form both servers read alike.
add_sink() {
  pactl load-module module-null-sink "sink_name=$1" "format=${3:-float32le}" "rate=${4:-48000}" "channels=${5:-2}" \
    "sink_properties='device.description=\"$2\"'" >/dev/null || give_up "the sink $1 was refused"
}
# The lines that point a client at this session.
print_lines() {
  printf 'export XDG_RUNTIME_DIR=%q DBUS_SESSION_BUS_ADDRESS=%q PULSE_SERVER=%q ZV_PIPEWIRE_PIDS=%q\n' \
    "$XDG_RUNTIME_DIR" "$DBUS_SESSION_BUS_ADDRESS" "$PULSE_SERVER" "${pids[*]}"
}
if ((bare)); then
  print_lines
  exit 0
fi
add_sink headphones "Headphones"
add_sink speakers "Speakers"
add_sink cable_input "CABLE Input (VB-Audio Virtual Cable)"
if ((probe_sinks)); then
  add_sink probe_44k "Studio Monitor 44k" float32le 44100 2
  add_sink probe_s16 "Line Out 16-bit" s16le 48000 2
  add_sink probe_mono "Mono Speaker" float32le 48000 1
fi
pactl load-module module-remap-source source_name=cable_output master=cable_input.monitor \
  "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'" >/dev/null ||
  give_up "the cable's capture side was refused"
# The session manager may still be placing the new nodes; the defaults hold once they are there.
for _ in $(seq 1 50); do
  pactl set-default-sink speakers 2>/dev/null && pactl set-default-source cable_output 2>/dev/null &&
    [[ $(pactl get-default-sink) == speakers && $(pactl get-default-source) == cable_output ]] && break
  sleep 0.1
done
[[ $(pactl get-default-sink) == speakers ]] || give_up "the default sink did not hold"

print_lines
