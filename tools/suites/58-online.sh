# The online commands with the real HTTP client against the local HTTPS stand-in
# of the web service (tools/standin/), started here with fresh test
# certificates and stopped by its process id.
set -uo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "[online] $1"; echo "SUITE online passed=0 failed=1 skipped=0"; exit 1; }
tools/build.sh default --target online_standin_e2e >/dev/null || fail "the build failed"
tools/build-page.sh >/dev/null && tools/build.sh default --target zorvelin >/dev/null || fail "the program's build failed"

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-online-suite.XXXXXX")
ZV_STANDIN_PID="" xvfb_pid="" tray_pid="" ZV_PULSE_PID=""
cleanup() {
  [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [[ -n $ZV_PULSE_PID ]] && tools/pulse/stop.sh "$ZV_PULSE_PID"
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [[ -n $ZV_STANDIN_PID ]] && tools/standin/stop.sh "$ZV_STANDIN_PID"
  rm -rf "$work"
}
trap cleanup EXIT
start_lines=$(tools/standin/start.sh "$work/standin" 2>"$work/start.log") || { cat "$work/start.log"; fail "the stand-in did not start"; }
eval "$start_lines"

# The client must reach the stand-in directly, whatever proxy this machine names.
env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
  build/default/tests/online/online_standin_e2e --gtest_output="xml:$work/result.xml"
rc=$?
if [[ ! -f $work/result.xml ]]; then
  tail -n 30 "$work/standin/standin.log"
  fail "the test program ended without a result (exit $rc)"
fi
read -r unit_passed unit_failed unit_skipped < <(python3 - "$work/result.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
suites = ET.parse(sys.argv[1]).getroot()
t, f = (int(suites.get(k, "0")) for k in ("tests", "failures"))
skipped = sum(1 for c in suites.iter("testcase") if c.find("skipped") is not None)
print(t - f - skipped, f, skipped)
PY
)
((rc != 0 && unit_failed == 0)) && unit_failed=1

# The page's journeys in the real program, on a private X display with a tray host;
# the APO card needs a playback device, from a private sound server. Screenshots are kept.
page_passed=0 page_failed=0 engine_passed=0 engine_failed=0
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
  export DISPLAY=":$(head -n 1 "$work/display")"
  trayer --edge top --align right --widthtype pixel --width 64 --height 24 >"$work/trayer.log" 2>&1 &
  tray_pid=$!
  mkdir -p "$work/journeys"
  ZV_SCREENSHOT_DIR=$shots python3 tests/e2e/online_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" "$work/journeys" | tee "$work/journeys.log"
  # The engine's journeys: tones through the real engine on the private server.
  if [[ -n $ZV_PULSE_PID ]]; then
    mkdir -p "$work/engine-journeys"
    ZV_SCREENSHOT_DIR=$shots python3 tests/e2e/journeys_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" \
      "$work/engine-journeys" | tee "$work/engine-journeys.log"
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/engine-journeys.log" | tail -n 1)
    ((engine_passed = $(sed -E 's/^([0-9]+) passed.*/\1/' <<<"${line:-0 passed, 1 failed}")))
    ((engine_failed = $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"${line:-0 passed, 1 failed}")))
    if ((engine_failed > 0)) && [[ -f $work/engine-journeys/program.log ]]; then
      echo "[online] engine journeys' program output:"; grep -v '^ *\*' "$work/engine-journeys/program.log" | tail -n 30
    fi
  else
    echo "[online] the engine's journeys need the private sound server"; engine_failed=1
  fi
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/journeys.log" | tail -n 1)
  page_passed=$(sed -E 's/^([0-9]+) passed.*/\1/' <<<"${line:-0 passed, 1 failed}")
  page_failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"${line:-0 passed, 1 failed}")
  if ((page_failed > 0)) && [[ -f $work/journeys/program.log ]]; then
    echo "[online] program output:"; grep -v '^ *\*' "$work/journeys/program.log" | tail -n 30
  fi
else
  echo "[online] Xvfb did not start"; page_failed=1
fi

passed=$((unit_passed + page_passed + engine_passed)) failed=$((unit_failed + page_failed + engine_failed))
echo "SUITE online passed=$passed failed=$failed skipped=$unit_skipped"
((failed == 0))
