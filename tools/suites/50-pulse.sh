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
zv_sound_installed || fail "a sound server is missing"

# Set before the starts, so a server that fails to come up leaves no folder behind.
zv_sound_folder zv-pulse-suite || fail "no scratch folder"
runtime=$zv_sound_dir

reports=()
# Runs the programs against the server started last; `tag` names the reports.
run_all() {
  local tag=$1 binary xml
  shift
  for binary in build/default/tests/platform/linux/pulse/pulse_audio_e2e build/default/tests/routeprobe/routeprobe_e2e "$@"; do
    xml=$runtime/$tag-$(basename "$binary").xml
    zv_sound_run "$binary" --gtest_output="xml:$xml"
    reports+=("$xml" $?)
  done
}

zv_sound_start pulse --probe-sinks "$runtime/pulse" || fail "the private PulseAudio server did not start"
run_all pulseaudio
zv_sound_start pipewire --probe-sinks "$runtime/pipewire" || fail "the private PipeWire session did not start"
run_all pipewire build/default/tests/platform/linux/pipewire/pipewire_audio_e2e
zv_sound_stop

# tools/desktop-cable.sh on a user's server: one device of the user's own ("Built-in
# Audio", the default), then the cable and the test outputs as the audio layer lists
# them, and after remove the server exactly as it was. With "bare" the server has no
# device at all, as on a virtual or headless machine: add still ends well, says so and
# makes none of its devices the default (nor the cable the one the server falls back
# on). Runs in a subshell of its own on the server started last (its variables stay
# there) and ends with the line "COUNTS passed failed".
desktop_cable() (
  server=$1 bare=${2:-} passed=0 failed=0
  eval "$zv_sound_lines"
  label=$server
  [[ -n $bare ]] && label+=", no device of the user's"
  state() { pactl list short modules; pactl list short sinks | cut -f2; pactl list short sources | cut -f2; }
  # What the server (or PipeWire's session manager) keeps as the user's choice, when it names one of ours.
  chosen_ours() {
    if command -v pw-metadata >/dev/null && pactl info | grep -q 'on PipeWire'; then
      pw-metadata -n default 0 2>/dev/null | grep 'configured' |
        grep -E '"name":"(cable_input|cable_output|speakers|headphones)' || true
    fi
  }
  if [[ -z $bare ]]; then
    pactl load-module module-null-sink sink_name=desk "sink_properties='device.description=\"Built-in Audio\"'" \
      >/dev/null
    # The session manager of PipeWire places a new device a moment later.
    for _ in $(seq 1 50); do
      pactl set-default-sink desk 2>/dev/null && [[ $(pactl get-default-sink) == desk ]] && break
      sleep 0.1
    done
  fi
  # A new PipeWire session names its stand-in "auto_null" the default a moment after it answers.
  for _ in $(seq 1 50); do
    default=$(pactl get-default-sink)
    [[ $default == "(null)" ]] || pactl list short sinks | cut -f2 | grep -qxF "$default" && break
    sleep 0.1
  done
  before=$(state)
  sink_before=$(pactl get-default-sink)
  tools/desktop-cable.sh add >"$runtime/cable.log" 2>&1 && ok=1 || ok=0
  listed=$(build/default/src/routeprobe/routeprobe --list 2>&1)
  grep -q '^  CABLE Output (VB-Audio Virtual Cable)  \[2 ch @ 48000 Hz F32\]$' <<<"$listed" || ok=0
  outputs=("CABLE Input (VB-Audio Virtual Cable)" Speakers Headphones)
  [[ -z $bare ]] && outputs+=("Built-in Audio")
  for output in "${outputs[@]}"; do
    grep -qF "  $output  [" <<<"$listed" || ok=0
  done
  if [[ -z $bare ]]; then
    [[ $(pactl get-default-sink) == "$sink_before" ]] || ok=0
    grep -q "your default playback device stays desk" "$runtime/cable.log" || ok=0
    zv_check "desktop-cable ($label): add gives the cable and the test outputs, the default stays" "$ok" \
      "$(cat "$runtime/cable.log"); $listed; default $(pactl get-default-sink)"
  else
    [[ $(pactl get-default-sink) != cable_input && -z $(chosen_ours) ]] || ok=0
    grep -q "none of these was made the default" "$runtime/cable.log" || ok=0
    zv_check "desktop-cable ($label): add gives the cable and the test outputs, says so, makes none the default" \
      "$ok" "$(cat "$runtime/cable.log"); $listed; default $(pactl get-default-sink); chosen $(chosen_ours)"
  fi
  after=$(state)
  tools/desktop-cable.sh add >"$runtime/cable.log" 2>&1 && [[ $(state) == "$after" ]] && ok=1 || ok=0
  zv_check "desktop-cable ($label): a second add adds nothing" "$ok" "$(cat "$runtime/cable.log")"
  tools/desktop-cable.sh remove >"$runtime/cable.log" 2>&1 && ok=1 || ok=0
  # PipeWire takes the nodes away a moment after their modules (and brings its stand-in back).
  for _ in $(seq 1 50); do [[ $(state) == "$before" ]] && break; sleep 0.1; done
  [[ $(state) == "$before" && $(pactl get-default-sink) == "$sink_before" && -z $(chosen_ours) ]] || ok=0
  zv_check "desktop-cable ($label): remove leaves the server as it was" "$ok" \
    "$(cat "$runtime/cable.log"); before: $before; now: $(state); default $(pactl get-default-sink)"
  echo "COUNTS $passed $failed"
)
passed=0 failed=0 skipped=0
cable_counts() {  # the output of desktop_cable, or what failed before it
  local line p f
  line=$(grep '^COUNTS ' <<<"$1" | tail -n 1)
  grep -v '^COUNTS ' <<<"$1"
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    return
  fi
  read -r _ p f <<<"$line"
  passed=$((passed + p)) failed=$((failed + f))
}
for bare in "" bare; do
  if zv_sound_start pulse --bare "$runtime/pulse-bare$bare"; then
    cable_counts "$(desktop_cable pulseaudio $bare)"
  else
    cable_counts "FAIL desktop-cable (pulseaudio): tools/pulse/start.sh --bare did not start"
  fi
  if zv_sound_start pipewire --bare "$runtime/pipewire-bare$bare"; then
    cable_counts "$(desktop_cable pipewire $bare)"
  else
    cable_counts "FAIL desktop-cable (pipewire): tools/pipewire/start.sh --bare did not start"
  fi
done
zv_sound_stop

while ((${#reports[@]} >= 2)); do
  zv_add_gtest_report "$name" "${reports[0]}" "${reports[1]}"
  reports=("${reports[@]:2}")
done
zv_suite_line "$name" "$passed" "$failed" "$skipped"
((failed == 0))
