#!/usr/bin/env bash
# The online commands with the real HTTP client against the local HTTPS stand-in
# of the web service (tools/standin/), started here with fresh test
# certificates and stopped by its process id.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
fail() { echo "[online] $1"; zv_suite_line online 0 1 0; exit 1; }
tools/build.sh default --target online_standin_e2e >/dev/null || fail "the build failed"
{ tools/build-page.sh >/dev/null && tools/build.sh default --target zorvelin >/dev/null; } || fail "the program's build failed"

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-online-suite.XXXXXX")
xvfb_pid="" tray_pid="" ZV_PULSE_PID=""
cleanup() {
  [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [[ -n $ZV_PULSE_PID ]] && tools/pulse/stop.sh "$ZV_PULSE_PID"
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  zv_standin_stop
  rm -rf "$work"
}
trap cleanup EXIT
zv_standin_start "$work/standin" 2>"$work/start.log" || { cat "$work/start.log"; fail "the stand-in did not start"; }

# The client must reach the stand-in directly, whatever proxy this machine names.
env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
  build/default/tests/online/online_standin_e2e --gtest_output="xml:$work/result.xml"
rc=$?
if [[ ! -f $work/result.xml ]]; then
  tail -n 30 "$work/standin/standin.log"
  fail "the test program ended without a result (exit $rc)"
fi
passed=0 failed=0 skipped=0
zv_add_gtest_report online "$work/result.xml" "$rc"

# The page's journeys in the real program, on a private X display with a tray host;
# the APO card needs a playback device, from a private sound server. Screenshots are kept.
shots=$PWD/build/online-e2e/screenshots
rm -rf "$shots" && mkdir -p "$shots"
if server_lines=$(tools/pulse/start.sh "$work/pulse"); then
  eval "$server_lines"
else
  echo "[online] no private sound server: the APO card finds no playback device"
fi
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
if [[ -s $work/display ]]; then
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  trayer --edge top --align right --widthtype pixel --width 64 --height 24 >"$work/trayer.log" 2>&1 &
  tray_pid=$!
  mkdir -p "$work/journeys"
  ZV_SCREENSHOT_DIR=$shots python3 tests/e2e/online_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" "$work/journeys" | tee "$work/journeys.log"
  page_rc=${PIPESTATUS[0]}
  # The engine's journeys: tones through the real engine on the private server.
  if [[ -n $ZV_PULSE_PID ]]; then
    mkdir -p "$work/engine-journeys"
    ZV_SCREENSHOT_DIR=$shots python3 tests/e2e/journeys_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" \
      "$work/engine-journeys" | tee "$work/engine-journeys.log"
    engine_rc=${PIPESTATUS[0]}
    before=$failed
    zv_add_summary_line online "$work/engine-journeys.log" "$engine_rc"
    if ((failed > before)) && [[ -f $work/engine-journeys/program.log ]]; then
      echo "[online] engine journeys' program output:"; grep -v '^ *\*' "$work/engine-journeys/program.log" | tail -n 30
    fi
  else
    echo "[online] the engine's journeys need the private sound server"; failed=$((failed + 1))
  fi
  before=$failed
  zv_add_summary_line online "$work/journeys.log" "$page_rc"
  if ((failed > before)) && [[ -f $work/journeys/program.log ]]; then
    echo "[online] program output:"; grep -v '^ *\*' "$work/journeys/program.log" | tail -n 30
  fi
  # What ./run starts, on a machine whose environment names a proxy.
  mkdir -p "$work/run-proxy"
  python3 tests/e2e/run_proxy_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" "$work/run-proxy" |
    tee "$work/run-proxy.log"
  proxy_rc=${PIPESTATUS[0]}
  before=$failed
  zv_add_summary_line online "$work/run-proxy.log" "$proxy_rc"
  if ((failed > before)) && [[ -f $work/run-proxy/program.log ]]; then
    echo "[online] ./run's output:"; grep -v '^ *\*' "$work/run-proxy/program.log" | tail -n 30
  fi
else
  echo "[online] Xvfb did not start"; failed=$((failed + 1))
fi

zv_suite_line online "$passed" "$failed" "$skipped"
((failed == 0))
