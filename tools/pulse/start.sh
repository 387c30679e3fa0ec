#!/usr/bin/env bash
# Starts a private PulseAudio server with the test devices and prints the
# shell lines that point clients at it; use it as
#   eval "$(tools/pulse/start.sh [--probe-sinks] [FOLDER])"
# which sets PULSE_RUNTIME_PATH, PULSE_SERVER, PULSE_STATE_PATH, PULSE_COOKIE
# and ZV_PULSE_PID (stop the server with tools/pulse/stop.sh).
#
# Sinks, in this order (all 48 kHz float, stereo):
#   headphones  "Headphones"
#   speakers    "Speakers" (the default sink)
#   cable_input "CABLE Input (VB-Audio Virtual Cable)"
# Sources: cable_output "CABLE Output (VB-Audio Virtual Cable)", the cable's
# capture side (a remap of the cable sink's monitor; the default source).
# --probe-sinks adds sinks that the configuration checks refuse or that
# differ in shape: probe_44k "Studio Monitor 44k" (44.1 kHz float),
# probe_s16 "Line Out 16-bit" (48 kHz s16), probe_mono "Mono Speaker" (48 kHz float, one channel).
# --bare starts the server with none of these devices (a user's server before
# tools/desktop-cable.sh).
set -euo pipefail

probe_sinks=0 bare=0
case ${1:-} in
  --probe-sinks) probe_sinks=1 && shift ;;
  --bare) bare=1 && shift ;;
esac
dir=${1:-$(mktemp -d /tmp/zv-pulse.XXXXXX)}
mkdir -p "$dir/state"
dir=$(cd "$dir" && pwd)
socket=$dir/native

test_devices() {
  echo "load-module module-null-sink sink_name=headphones format=float32le rate=48000 channels=2"
  echo 'update-sink-proplist headphones device.description="Headphones"'
  echo "load-module module-null-sink sink_name=speakers format=float32le rate=48000 channels=2"
  echo 'update-sink-proplist speakers device.description="Speakers"'
  echo "load-module module-null-sink sink_name=cable_input format=float32le rate=48000 channels=2"
  echo 'update-sink-proplist cable_input device.description="CABLE Input (VB-Audio Virtual Cable)"'
  echo "load-module module-remap-source source_name=cable_output master=cable_input.monitor"
  echo 'update-source-proplist cable_output device.description="CABLE Output (VB-Audio Virtual Cable)"'
  if ((probe_sinks)); then
    echo "load-module module-null-sink sink_name=probe_44k format=float32le rate=44100 channels=2"
    echo 'update-sink-proplist probe_44k device.description="Studio Monitor 44k"'
    echo "load-module module-null-sink sink_name=probe_s16 format=s16le rate=48000 channels=2"
    echo 'update-sink-proplist probe_s16 device.description="Line Out 16-bit"'
    echo "load-module module-null-sink sink_name=probe_mono format=float32le rate=48000 channels=1"
    echo 'update-sink-proplist probe_mono device.description="Mono Speaker"'
  fi
  # A desktop's server suspends idle devices, and a device resumes at once at the latency
  # its new stream asks for. An idle null sink left running instead sleeps for its
  # longest latency (2 s) and takes a new stream's only when it next wakes: the engine's
  # first capture or render would come up to 2 s late, counted as underruns and overruns.
  echo "load-module module-suspend-on-idle timeout=0"
  echo "set-default-sink speakers"
  echo "set-default-source cable_output"
}

{
  # The cookie beside the socket: its default place is the home's ~/.config/pulse.
  echo "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie=$dir/cookie socket=$socket"
  ((bare)) || test_devices
} >"$dir/startup.pa"

export PULSE_RUNTIME_PATH=$dir PULSE_STATE_PATH=$dir/state PULSE_COOKIE=$dir/cookie
# Running as root is what CI does; the server warns about it and carries on.
# Shared memory as on a desktop: the streams' data then goes through a ring shared with
# the device's real-time thread, not through the server's main thread and its socket.
# Real time is allowed: the clients' audio threads ask for it, and a server left at
# normal priority would be the one to starve when the machine is loaded.
# In a session of its own: a Ctrl+C on the terminal is for the program, which still
# needs the server to set the default device back as it ends.
setsid pulseaudio --system=no -n -F "$dir/startup.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no --realtime=yes --high-priority=yes --disable-shm=no \
  --log-target="file:$dir/server.log" --log-level=notice </dev/null >/dev/null 2>&1 &
pid=$!

for _ in $(seq 1 100); do
  if PULSE_SERVER=unix:$socket pactl info >/dev/null 2>&1; then
    # The server's main thread carries every client's data over the socket; left at
    # normal priority on a loaded machine it, not the clients, misses the deadlines.
    chrt --rr --pid 3 "$pid" >/dev/null 2>&1 || true
    printf 'export PULSE_RUNTIME_PATH=%q PULSE_STATE_PATH=%q PULSE_COOKIE=%q PULSE_SERVER=%q ZV_PULSE_PID=%q\n' \
      "$dir" "$dir/state" "$dir/cookie" "unix:$socket" "$pid"
    exit 0
  fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "tools/pulse/start.sh: the server did not start; its log:" >&2
cat "$dir/server.log" >&2 2>/dev/null || true
kill "$pid" 2>/dev/null || true
exit 1
