#!/usr/bin/env bash
# Starts the desktop program from the default build. Without a display it starts a
# private Xvfb (and a tray host) and prints how to look at it; without a sound
# server it starts a private PulseAudio through tools/pulse/start.sh when that
# exists; without XDG_RUNTIME_DIR it gives the session a private one (0700).
# The servers run in sessions of their own, so Ctrl+C on the terminal reaches the
# program alone: it ends as on the tray's quit (the default playback device set
# back), and only then is everything started here stopped, by its process id, and
# every folder made here removed. While one ./run runs, another one only brings
# the program's window forward. With ZV_RUN_FORWARD_ONLY=1 it does only that, making
# nothing, and ends with 3 when no ./run runs. ZV_RUN_PROGRAM names another build of the
# program to start the same way (the benches compare two builds so).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=${ZV_RUN_PROGRAM:-$here/build/default/src/zorvelin_main/zorvelin}
unset ZV_RUN_PROGRAM
forward_only=${ZV_RUN_FORWARD_ONLY:-0}
unset ZV_RUN_FORWARD_ONLY
if [[ ! -x $binary ]]; then
  ((forward_only)) && exit 3
  echo "[run] $binary is not built"
  exit 1
fi

started=()  # private servers, in the order they were started
made=()     # folders made here, removed at the end
lock_file=""
app=""
cleanup() {
  local i
  # The program has ended (or never started): what it needed goes now.
  if [[ -n $app ]] && kill -0 "$app" 2>/dev/null; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || continue
    # Not every server is a child of this shell (start.sh leaves its server behind).
    for _ in $(seq 1 100); do kill -0 "${started[i]}" 2>/dev/null || break; sleep 0.05; done
    kill -9 "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
  [[ -n $lock_file ]] && rm -f "$lock_file"
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do rm -rf "${made[i]}"; done
}
trap cleanup EXIT

# step TEXT OUTPUT-FILE COMMAND...: runs COMMAND with its standard output into the file
# and answers its status; a step still running after a second says what it is doing.
step() {
  local text=$1 out=$2 code fd
  shift 2
  exec {fd}< <("$@" >"$out" 8>&-; echo "$?")
  if ! read -r -t 1 -u "$fd" code; then
    echo "[run] $text"
    read -r -u "$fd" code
  fi
  exec {fd}<&-
  return "${code:-1}"
}

if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
  # One name per user, so that a second ./run finds the first one's session.
  runtime=${TMPDIR:-/tmp}/zv-run-$(id -u)
  ((forward_only)) && [[ ! -d $runtime ]] && exit 3
  mkdir -m 700 "$runtime" 2>/dev/null || true
  if [[ ! -d $runtime || -L $runtime || ! -O $runtime ]]; then
    echo "[run] $runtime is not a folder of this user's own"
    exit 1
  fi
  chmod 700 "$runtime"
  export XDG_RUNTIME_DIR=$runtime
  own_runtime=1
else
  own_runtime=0
fi

# The lock lives as long as this ./run; no server or program started here holds it (8>&-).
((forward_only)) && [[ ! -f $XDG_RUNTIME_DIR/zv-run.lock ]] && exit 3
exec 8>>"$XDG_RUNTIME_DIR/zv-run.lock"
if ! flock -n 8; then
  # The running program's guard takes the hand-over, which needs none of the servers.
  exec 8>&-
  if "$binary" "$@"; then
    echo "[run] the program is already running; brought its window forward"
    exit 0
  fi
  echo "[run] another ./run is starting or ending the program; try again in a moment"
  exit 1
fi
if ((forward_only)); then
  exec 8>&-
  exit 3
fi
lock_file=$XDG_RUNTIME_DIR/zv-run.lock
((own_runtime)) && made+=("$XDG_RUNTIME_DIR")

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  display_file=$(mktemp)
  setsid Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$display_file" 8>&- >/dev/null 2>&1 &
  started+=($!)
  for i in $(seq 1 100); do
    [[ -s $display_file ]] && break
    ((i == 10)) && echo "[run] starting a private display (Xvfb)"
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$display_file")"
  export DISPLAY
  rm -f "$display_file"
  setsid trayer --edge top --align right --widthtype pixel --width 64 --height 24 8>&- >/dev/null 2>&1 &
  started+=($!)
  # A virtual display has no GPU: the program finds that and chooses its software renderer.
  echo "[run] no display: started a private Xvfb on $DISPLAY (no window manager: see README.md)"
fi

# The client that asks makes a cookie for the server it looks for; with no server
# there, that cookie (and its folder, when it made that) is only a leftover.
pulse_config=${XDG_CONFIG_HOME:-$HOME/.config}/pulse
[[ -e $pulse_config ]] && had_pulse_config=1 || had_pulse_config=0
if ! pactl info >/dev/null 2>&1 && [[ -x $here/tools/pulse/start.sh ]]; then
  ((had_pulse_config)) || rm -rf "$pulse_config"
  pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-pulse.XXXXXX")
  made+=("$pulse_dir")
  # start.sh prints the variables that reach the private server.
  step "starting a private sound server (PulseAudio)" "$pulse_dir.lines" "$here/tools/pulse/start.sh" "$pulse_dir" || true
  eval "$(cat "$pulse_dir.lines")"
  rm -f "$pulse_dir.lines"
  if [[ -n ${ZV_PULSE_PID:-} ]]; then
    started+=("$ZV_PULSE_PID")
    echo "[run] no sound server: started a private PulseAudio ($PULSE_SERVER)"
  fi
fi

# The maker's web service is replaced by the local stand-in (tools/standin/): the
# program keeps its real addresses and reaches the stand-in through its test-only
# connect and CA settings. Accounts and cloud presets stay in build/standin-state
# (or ZV_RUN_STANDIN_STATE); verification codes are printed to its standin.log.
if [[ -z ${ZV_HTTP_TEST_CONNECT_TO:-} && -x $here/tools/standin/start.sh ]]; then
  standin_state=${ZV_RUN_STANDIN_STATE:-$here/build/standin-state}
  mkdir -p "$standin_state"
  # Its certificates are made once and kept in the state folder while they are valid.
  if step "starting the web service's stand-in" "$standin_state/start.lines" \
      "$here/tools/standin/start.sh" --reuse-certs "$standin_state"; then
    eval "$(cat "$standin_state/start.lines")"
    rm -f "$standin_state/start.lines"
    started+=("$ZV_STANDIN_PID")
    export ZV_HTTP_TEST_CA_FILE=$ZV_STANDIN_CERTS/ca.pem
    export ZV_HTTP_TEST_CONNECT_TO="api.zorvelin.com:443:127.0.0.1:$ZV_STANDIN_HTTPS_PORT,download.zorvelin.com:443:127.0.0.1:$ZV_STANDIN_HTTPS_PORT"
    # A proxy the machine names would carry the service's names to the real hosts
    # instead: they are exempt from it, after whatever the machine exempts already
    # (no_proxy is read before NO_PROXY, so both get the same list).
    exempt=${no_proxy:-${NO_PROXY:-}}
    export no_proxy="api.zorvelin.com,download.zorvelin.com${exempt:+,$exempt}" NO_PROXY
    NO_PROXY=$no_proxy
    echo "[run] web service: the local stand-in; verification codes: tail -f $ZV_STANDIN_DIR/standin.log"
    echo "[run]   (or http://127.0.0.1:$ZV_STANDIN_CONTROL_PORT/codes?email=ADDRESS)"
  else
    echo "[run] the stand-in of the web service did not start; the online views cannot sign in"
  fi
fi

# Where to look, in a few lines for the person on the terminal.
if pactl list short sinks 2>/dev/null | grep -q $'^[0-9]*\tcable_input\t'; then
  # No sound file ships: ten seconds of a 440 Hz tone, made on the spot.
  tone='import math,struct,sys; sys.stdout.buffer.write(b"".join(struct.pack("<f", 0.2 * math.sin(2 * math.pi * 440 * n / 48000)) for n in range(480000)))'
  echo "[run] a test tone into the cable: python3 -c '$tone' | PULSE_SERVER=${PULSE_SERVER:-$(pactl info 2>/dev/null | sed -n 's/^Server String: //p')} pacat --device=cable_input --format=float32le --rate=48000 --channels=1"
fi
if [[ -n ${QTWEBENGINE_REMOTE_DEBUGGING:-} ]]; then
  debug=$QTWEBENGINE_REMOTE_DEBUGGING
  [[ $debug == *:* ]] || debug=127.0.0.1:$debug
  echo "[run] remote debugging of the page: http://$debug"
else
  echo "[run] remote debugging of the page: start with QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:9222 ./run"
fi

# Ctrl+C reaches the program from the terminal; a signal sent to ./run alone is
# passed on. Either way this shell waits for the program to end by itself.
"$binary" "$@" 8>&- &
app=$!
trap 'kill -TERM "$app" 2>/dev/null || true' INT TERM HUP
while :; do
  wait "$app" && status=0 || status=$?
  # A trapped signal ends the wait (status above 128) while the program still runs.
  if ((status > 128)) && kill -0 "$app" 2>/dev/null; then continue; fi
  break
done
app=""
exit "$status"
