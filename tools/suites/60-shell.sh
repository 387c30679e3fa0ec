#!/usr/bin/env bash
# The desktop shell end to end: the real program under a private X display with a
# tray host, driven over Chromium's remote-debugging protocol. Arguments name journeys
# of tests/e2e/shell_e2e.py to run alone (its --list gives them).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
{ tools/build-page.sh && tools/build.sh default --target zorvelin zv_route_helper_linux qt_app_quit_test >/dev/null; } ||
  { zv_suite_line shell 0 1 0; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-shell-suite.XXXXXX")

xvfb_pid="" tray_pid="" ZV_PULSE_PID="" pipewire_pids=""
cleanup() {
  [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [[ -n $ZV_PULSE_PID ]] && tools/pulse/stop.sh "$ZV_PULSE_PID"
  [[ -n $pipewire_pids ]] && tools/pipewire/stop.sh "$pipewire_pids"
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to descriptor 9.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
if [[ ! -s $work/display ]]; then
  echo "[shell] Xvfb did not start"; cat "$work/xvfb.log"
  zv_suite_line shell 0 1 0; exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
trayer --edge top --align right --widthtype pixel --width 64 --height 24 >"$work/trayer.log" 2>&1 &
tray_pid=$!

# A private sound server with the test devices, for the engine that runs when the display goes away.
if server_lines=$(tools/pulse/start.sh "$work/pulse"); then
  eval "$server_lines"
else
  echo "[shell] no private sound server: the checks with a running engine are skipped"
fi

# The real Qt shell with worker threads answering and emitting while it quits, with
# Chromium's GPU path off (as on a display without one) and on (as on a desktop).
quit_passed=0 quit_failed=0
quit_flags=(--disable-gpu "")
# Journeys named on the command line run alone, without these cases.
(($# > 0)) && quit_flags=()
for flags in "${quit_flags[@]}"; do
  path=on
  [[ -n $flags ]] && path=off
  name="worker threads answer and emit while the shell quits (GPU path $path)"
  rm -rf "$work/quit-runtime" && mkdir -p "$work/quit-runtime" && chmod 700 "$work/quit-runtime"
  # With the GPU path on, the renderer is named: by itself the shell would choose the
  # software one on this display, whose OpenGL is drawn in software.
  rhi=""
  [[ -z $flags ]] && rhi=opengl
  if XDG_RUNTIME_DIR=$work/quit-runtime ZV_QT_DISPLAY_TESTS=1 QTWEBENGINE_CHROMIUM_FLAGS=$flags QSG_RHI_BACKEND=$rhi \
      timeout 300 build/default/tests/platform/qt/shell/qt_app_quit_test --gtest_brief=1 >"$work/quit.log" 2>&1; then
    echo "CHECK $name: ok"; quit_passed=$((quit_passed + 1))
  else
    echo "CHECK $name: FAILED"; grep -v '^ *\*' "$work/quit.log" | tail -n 20
    quit_failed=$((quit_failed + 1))
  fi
done

# The page asks the web service for updates and the account at start: keep that on
# the loopback, where nothing listens on port 1, instead of the real service.
journeys() {
  env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy \
    ZV_HTTP_TEST_CONNECT_TO="api.zorvelin.com:443:127.0.0.1:1,download.zorvelin.com:443:127.0.0.1:1" \
    python3 tests/e2e/shell_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" "$@"
}
journeys "$work" "$@" | tee "$work/e2e.log"
rc=${PIPESTATUS[0]}
passed=$quit_passed failed=$quit_failed
zv_add_summary_line shell "$work/e2e.log" "$rc"

# The crash journey once more on a private PipeWire session, the sound server of most desktops.
if (($# == 0)) || [[ " $* " == *" crash "* ]]; then
  if pipewire_lines=$(tools/pipewire/start.sh "$work/pipewire"); then
    pipewire_pids=$(eval "$pipewire_lines"; echo "$ZV_PIPEWIRE_PIDS")
    mkdir -p "$work/on-pipewire"
    (eval "$pipewire_lines"; ZV_SOUND_SERVER=PipeWire journeys "$work/on-pipewire" crash) | tee "$work/e2e-pipewire.log"
    zv_add_summary_line shell "$work/e2e-pipewire.log" "${PIPESTATUS[0]}"
    tools/pipewire/stop.sh "$pipewire_pids"
    pipewire_pids=""
  else
    echo "[shell] no private PipeWire session for the crash journey"; failed=$((failed + 1))
  fi
fi
skipped=$(grep -c ': skipped' "$work/e2e.log")
if ((failed > 0)) && [[ -f $work/program.log ]]; then
  echo "[shell] program output:"; grep -v '^ *\*' "$work/program.log" | tail -n 40
fi
zv_suite_line shell "$passed" "$failed" "$skipped"
((failed == 0))
