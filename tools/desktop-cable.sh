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
# nothing else. The default devices stay as they were; on a server with no device of
# the user's (a virtual or headless machine) none of these is made the default.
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
  # The outputs first: a server with no default of the user's falls back on the first
  # of them rather than on the cable. A step refused halfway takes back what it added.
  if ! { add_sink speakers "Speakers" && add_sink headphones "Headphones" &&
    add_sink cable_input "CABLE Input (VB-Audio Virtual Cable)" &&
    pactl load-module module-remap-source source_name=cable_output master=cable_input.monitor \
      "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\" $tag'" >/dev/null; }; then
    echo "the server refused a device; nothing is left added" >&2
    remove >/dev/null
    exit 1
  fi
  echo "added \"CABLE Input/Output (VB-Audio Virtual Cable)\", \"Speakers\" and \"Headphones\" (null devices)"
  # A server may make a new device the default; the user's own stay so. A server with
  # no device at all names none ("(null)") or its stand-in: there is none to keep.
  if keep_default sink "$sink"; then
    keep_default source "$source" || true
    echo "your default playback device stays $sink"
  else
    forget_ours_as_default
    echo "no playback device of your own is there: none of these was made the default" \
      "(the server plays into $(pactl get-default-sink) until you choose one)"
  fi
  echo "to hear the engine, choose your own headphones in the page; tools/desktop-cable.sh remove takes them away"
}

# keep_default sink|source NAME: makes that device the default again when it is still
# there; fails when there is no such device, or only the stand-in the server keeps
# while it has none ("auto_null", "Dummy Output", which it takes away a moment later).
keep_default() {
  local kind=$1 name=$2
  [[ -n $name && $name != auto_null && $name != auto_null.monitor ]] && has "${kind}s" "$name" || return 1
  [[ $(pactl "get-default-$kind") == "$name" ]] && return 0
  pactl "set-default-$kind" "$name" || echo "your default $kind $name could not be set back" >&2
}

# PipeWire's session manager keeps a chosen default across sessions: a choice of one
# of these that it recorded goes, so nothing of this script outlives `remove`.
forget_ours_as_default() {
  command -v pw-metadata >/dev/null || return 0
  local key
  for key in default.configured.audio.sink default.configured.audio.source; do
    if pw-metadata -n default 0 "$key" 2>/dev/null |
      grep -qE "\"name\":\"(cable_input|cable_output|speakers|headphones)(\\.monitor)?\""; then
      pw-metadata -n default -d 0 "$key" >/dev/null 2>&1 || true
    fi
  done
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
