#!/usr/bin/env bash
# The engine and the default playback route end to end on a private PulseAudio
# server with the test devices, through the real command bodies.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
name=engine-e2e
tools/build.sh default >/dev/null || { zv_suite_line "$name" 0 1 0; exit 1; }

scratch=$(mktemp -d /tmp/zv-engine-e2e.XXXXXX)
server_lines=$(tools/pulse/start.sh "$scratch/pulse") || {
  zv_suite_line "$name" 0 1 0
  exit 1
}
eval "$server_lines"
cleanup() {
  tools/pulse/stop.sh "$ZV_PULSE_PID"
  rm -rf "$scratch"
}
trap cleanup EXIT

xml=$scratch/e2e.xml
build/default/tests/audio_engine/engine_e2e_test --gtest_output="xml:$xml"
zv_gtest_suite "$name" "$xml" $?
