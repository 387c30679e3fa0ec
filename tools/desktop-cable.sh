#!/usr/bin/env bash
# Adds the virtual cable and the test outputs to the user's running sound server
# (PulseAudio, or PipeWire through its PulseAudio service), or takes them away again:
#   tools/desktop-cable.sh add
#   tools/desktop-cable.sh remove
# The cable is the sink "CABLE Input (VB-Audio Virtual Cable)" with its capture side
# "CABLE Output (VB-Audio Virtual Cable)" (a remap of the sink's monitor), the devices
# the program looks for; the test outputs are the sinks "Speakers" and "Headphones".
# All are null devices: nothing played into them is heard. Every module loaded here
# carries the property zorvelin.desktop_cable=1, by which `remove` finds them and
# nothing else. The default devices stay as they were.
set -euo pipefail

tag=zorvelin.desktop_cable=1
usage() {
  echo "usage: $0 add|remove" >&2
  exit 2
}
(($# == 1)) || usage
command -v pactl >/dev/null || { echo "pactl is not installed (Debian: pulseaudio-utils)" >&2; exit 1; }
if ! pactl info >/dev/null 2>&1; then
  echo "no sound server answers (pactl info); start this from your desktop session" >&2
  exit 1
fi

# The indexes of the modules loaded here, newest first.
ours() { pactl list short modules | awk -F'\t' -v tag="$tag" 'index($3, tag) { print $1 }' | sort -rn; }
# Whether a sink or source of that name is there.
has() { pactl list short "$1" | awk -F'\t' -v name="$2" '$2 == name { found = 1 } END { exit !found }'; }

# Names with spaces go in double quotes inside the single-quoted property list, the one
# form both servers read alike.
add_sink() {
  pactl load-module module-null-sink "sink_name=$1" format=float32le rate=48000 channels=2 \
    "sink_properties='device.description=\"$2\" $tag'" >/dev/null
}

add() {
  if [[ -n $(ours) ]]; then
    echo "the cable and the test outputs are there already (tools/desktop-cable.sh remove takes them away)"
    return
  fi
  local name
  for name in cable_input speakers headphones; do
    if has sinks "$name"; then
      echo "the server has a sink named $name already: nothing added" >&2
      exit 1
    fi
  done
  local sink source
  sink=$(pactl get-default-sink 2>/dev/null || true)
  source=$(pactl get-default-source 2>/dev/null || true)
  # A step refused halfway takes back what it added.
  if ! { add_sink cable_input "CABLE Input (VB-Audio Virtual Cable)" &&
    pactl load-module module-remap-source source_name=cable_output master=cable_input.monitor \
      "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\" $tag'" >/dev/null &&
    add_sink speakers "Speakers" && add_sink headphones "Headphones"; }; then
    echo "the server refused a device; nothing is left added" >&2
    remove >/dev/null
    exit 1
  fi
  # A server may make a new device the default; the user's own stay so.
  if [[ -n $sink && $(pactl get-default-sink) != "$sink" ]]; then pactl set-default-sink "$sink"; fi
  if [[ -n $source && $(pactl get-default-source) != "$source" ]]; then pactl set-default-source "$source"; fi
  echo "added \"CABLE Input/Output (VB-Audio Virtual Cable)\", \"Speakers\" and \"Headphones\" (null devices)"
  echo "to hear the engine, choose your own headphones in the page; tools/desktop-cable.sh remove takes them away"
}

remove() {
  local modules index
  modules=$(ours)
  if [[ -z $modules ]]; then
    echo "nothing to remove: the cable and the test outputs are not there"
    return
  fi
  for index in $modules; do pactl unload-module "$index"; done
  echo "removed the cable and the test outputs"
}

case $1 in
  add) add ;;
  remove) remove ;;
  *) usage ;;
esac
