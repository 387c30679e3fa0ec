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
zv_sound_installed || { zv_suite_line "$name" 0 1 0; exit 1; }

zv_sound_folder zv-engine-e2e || { zv_suite_line "$name" 0 1 0; exit 1; }
scratch=$zv_sound_dir

reports=()
for kind in pulse pipewire; do
  if zv_sound_start "$kind" "$scratch/$kind"; then
    zv_sound_run build/default/tests/audio_engine/engine_e2e_test --gtest_output="xml:$scratch/$kind.xml"
    reports+=("$scratch/$kind.xml" $?)
  else
    reports+=("$scratch/$kind.xml" 1)
  fi
done
zv_sound_stop
zv_gtest_suite "$name" "${reports[@]}"
