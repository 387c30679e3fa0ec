#!/usr/bin/env bash
# The engine and the default playback route end to end through the real command bodies,
# on a private PulseAudio server with the test devices and again on a private PipeWire
# session with the same devices (the sound server of most desktops, through its
# PulseAudio service).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=engine-e2e
tools/build.sh default >/dev/null || { zv_suite_line "$name" 0 1 0; exit 1; }
for server in pulseaudio pipewire pipewire-pulse wireplumber; do
  command -v "$server" >/dev/null || { echo "$server is not installed (tools/deps/audio.apt)" >&2; zv_suite_line "$name" 0 1 0; exit 1; }
done

# Only the servers started here are ever stopped, never ones named by the caller's environment.
unset ZV_PULSE_PID ZV_PIPEWIRE_PIDS
scratch=$(mktemp -d /tmp/zv-engine-e2e.XXXXXX)
pulse_pid="" pipewire_pids=""
cleanup() {
  if [[ -n $pulse_pid ]]; then tools/pulse/stop.sh "$pulse_pid"; fi
  if [[ -n $pipewire_pids ]]; then tools/pipewire/stop.sh "$pipewire_pids"; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

reports=()
# On PulseAudio.
if server_lines=$(tools/pulse/start.sh "$scratch/pulse"); then
  pulse_pid=$(eval "$server_lines"; echo "$ZV_PULSE_PID")
  (
    eval "$server_lines"
    exec build/default/tests/audio_engine/engine_e2e_test --gtest_output="xml:$scratch/pulse.xml"
  )
  reports+=("$scratch/pulse.xml" $?)
  tools/pulse/stop.sh "$pulse_pid"
  pulse_pid=""
else
  reports+=("$scratch/pulse.xml" 1)
fi
# On PipeWire.
if server_lines=$(tools/pipewire/start.sh "$scratch/pipewire"); then
  pipewire_pids=$(eval "$server_lines"; echo "$ZV_PIPEWIRE_PIDS")
  (
    eval "$server_lines"
    exec build/default/tests/audio_engine/engine_e2e_test --gtest_output="xml:$scratch/pipewire.xml"
  )
  reports+=("$scratch/pipewire.xml" $?)
else
  reports+=("$scratch/pipewire.xml" 1)
fi
zv_gtest_suite "$name" "${reports[@]}"
