#!/usr/bin/env bash
# End to end on a private PulseAudio server and again on a private PipeWire session (the
# sound server of most desktops): the PulseAudio backend (on PipeWire through its
# PulseAudio service), the native PipeWire backend on the PipeWire session, and routeprobe
# on the backend each server gets, with the test sinks of tools/pulse/start.sh and
# tools/pipewire/start.sh.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=pulse
fail() { echo "$1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

tools/build.sh default --target routeprobe routeprobe_e2e pulse_audio_e2e pipewire_audio_e2e || fail "build failed"
for server in pulseaudio pipewire pipewire-pulse wireplumber; do
  command -v "$server" >/dev/null || fail "$server is not installed (tools/deps/audio.apt)"
done

# Only the servers started here are ever stopped, never ones named by the caller's environment.
unset ZV_PULSE_PID ZV_PIPEWIRE_PIDS
runtime=$(mktemp -d /tmp/zv-pulse-suite.XXXXXX)
pulse_pid="" pipewire_pids=""
cleanup() {
  if [[ -n $pulse_pid ]]; then tools/pulse/stop.sh "$pulse_pid"; fi
  if [[ -n $pipewire_pids ]]; then tools/pipewire/stop.sh "$pipewire_pids"; fi
  rm -rf "$runtime"
}
# Set before the starts, so a server that fails to come up leaves no folder behind.
trap cleanup EXIT

reports=()
# Runs the programs against the server the lines point at; `tag` names the reports.
run_all() {
  local tag=$1 lines=$2 binary xml
  shift 2
  for binary in build/default/tests/platform/linux/pulse/pulse_audio_e2e build/default/tests/routeprobe/routeprobe_e2e "$@"; do
    xml=$runtime/$tag-$(basename "$binary").xml
    (
      eval "$lines"
      exec "$binary" --gtest_output="xml:$xml"
    )
    reports+=("$xml" $?)
  done
}

env_lines=$(tools/pulse/start.sh --probe-sinks "$runtime/pulse") || fail "the private PulseAudio server did not start"
pulse_pid=$(eval "$env_lines"; echo "$ZV_PULSE_PID")
run_all pulseaudio "$env_lines"
tools/pulse/stop.sh "$pulse_pid"
pulse_pid=""

env_lines=$(tools/pipewire/start.sh --probe-sinks "$runtime/pipewire") || fail "the private PipeWire session did not start"
pipewire_pids=$(eval "$env_lines"; echo "$ZV_PIPEWIRE_PIDS")
run_all pipewire "$env_lines" build/default/tests/platform/linux/pipewire/pipewire_audio_e2e
zv_gtest_suite "$name" "${reports[@]}"
