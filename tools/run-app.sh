#!/usr/bin/env bash
# Starts the desktop program from the default build. Without a display it starts a
# private Xvfb (and a tray host) and prints how to look at it; without a sound
# server it starts a private PulseAudio through tools/pulse/start.sh when that
# exists. Everything started here is stopped by its process id when the program ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$here/build/default/src/zorvelin_main/zorvelin
[[ -x $binary ]] || { echo "[run] $binary is not built"; exit 1; }

started=()
cleanup() {
  local i
  # The program first, then what it needs.
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    kill "${started[i]}" 2>/dev/null || true
    wait "${started[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  display_file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$display_file" >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 1 100); do [[ -s $display_file ]] && break; sleep 0.1; done
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  trayer --edge top --align right --widthtype pixel --width 64 --height 24 >/dev/null 2>&1 &
  started+=($!)
  # A virtual display has no GPU. Qt Quick's own software renderer then draws only what
  # changed in a frame of the page; through the software OpenGL it redrew the whole window
  # each time (a blinking caret alone kept 5 % of a core busy).
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:+$QTWEBENGINE_CHROMIUM_FLAGS }--disable-gpu"
  export QT_QUICK_BACKEND=${QT_QUICK_BACKEND:-software}
  echo "[run] no display: started a private Xvfb on $DISPLAY"
fi

if ! pactl info >/dev/null 2>&1 && [[ -x $here/tools/pulse/start.sh ]]; then
  # start.sh prints the variables that reach the private server.
  eval "$("$here/tools/pulse/start.sh")"
  if [[ -n ${ZV_PULSE_PID:-} ]]; then
    started+=("$ZV_PULSE_PID")
    echo "[run] no sound server: started a private PulseAudio ($PULSE_SERVER)"
  fi
fi

# The maker's web service is replaced by the local stand-in (tools/standin/): the
# program keeps its real addresses and reaches the stand-in through its test-only
# connect and CA settings. Accounts and cloud presets stay in build/standin-state;
# verification codes are printed to build/standin-state/standin.log.
if [[ -z ${ZV_HTTP_TEST_CONNECT_TO:-} && -x $here/tools/standin/start.sh ]]; then
  if standin_lines=$("$here/tools/standin/start.sh" "$here/build/standin-state" 2>/dev/null); then
    eval "$standin_lines"
    started+=("$ZV_STANDIN_PID")
    export ZV_HTTP_TEST_CA_FILE=$ZV_STANDIN_CERTS/ca.pem
    export ZV_HTTP_TEST_CONNECT_TO="api.zorvelin.com:443:127.0.0.1:$ZV_STANDIN_HTTPS_PORT,download.zorvelin.com:443:127.0.0.1:$ZV_STANDIN_HTTPS_PORT"
    echo "[run] web service: the local stand-in; verification codes: tail -f $ZV_STANDIN_DIR/standin.log"
    echo "[run]   (or http://127.0.0.1:$ZV_STANDIN_CONTROL_PORT/codes?email=ADDRESS)"
  else
    echo "[run] the stand-in of the web service did not start; the online views cannot sign in"
  fi
fi

# Where to look, in a few lines for the person on the terminal.
if pactl list short sinks 2>/dev/null | grep -q $'^[0-9]*\tcable_input\t'; then
  echo "[run] sound into the cable: PULSE_SERVER=${PULSE_SERVER:-$(pactl info 2>/dev/null | sed -n 's/^Server String: //p')} paplay --device=cable_input SOUND.wav"
fi
if [[ -n ${QTWEBENGINE_REMOTE_DEBUGGING:-} ]]; then
  debug=$QTWEBENGINE_REMOTE_DEBUGGING
  [[ $debug == *:* ]] || debug=127.0.0.1:$debug
  echo "[run] remote debugging of the page: http://$debug"
else
  echo "[run] remote debugging of the page: start with QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:9222 ./run"
fi

"$binary" "$@" &
app=$!
started+=("$app")
wait "$app"
