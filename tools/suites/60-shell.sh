# The desktop shell end to end: the real program under a private X display with a
# tray host, driven over Chromium's remote-debugging protocol.
set -uo pipefail
cd "$(dirname "$0")/../.."
tools/build.sh default --target zorvelin >/dev/null || { echo "SUITE shell passed=0 failed=1 skipped=0"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-shell-suite.XXXXXX")

xvfb_pid="" tray_pid="" prefix=$PWD/build/mingw/wineprefix-shell
stop_wineserver() { WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; }
cleanup() {
  [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  stop_wineserver
  rm -rf "$work"
}
trap cleanup EXIT

# The Windows adapters of the shell's ports, cross-built with their tests and run
# under wine, in a wine prefix of this suite's own.
win_passed=0 win_failed=0 win_skipped=0
if tools/build.sh mingw --target windows_shell_ports_test >"$work/mingw.log" 2>&1; then
  echo "CHECK Windows adapters cross-build: ok"; win_passed=1
  if mkdir -p "$prefix" && WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 /usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1; then
    if (cd build/mingw/tests/windows_shell_ports &&
        WINEPREFIX=$prefix WINEDEBUG=-all timeout 300 /usr/lib/wine/wine64 windows_shell_ports_test.exe --gtest_brief=1); then
      echo "CHECK Windows adapters under wine: ok"; win_passed=2
    else
      echo "CHECK Windows adapters under wine: FAILED"; win_failed=1
    fi
  else
    echo "CHECK Windows adapters under wine: skipped (wine cannot start here)"; win_skipped=1
  fi
else
  echo "CHECK Windows adapters cross-build: FAILED"; tail -n 30 "$work/mingw.log"; win_failed=1
fi

# Xvfb picks a free display number itself and writes it to descriptor 9.
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
if [[ ! -s $work/display ]]; then
  echo "[shell] Xvfb did not start"; cat "$work/xvfb.log"
  echo "SUITE shell passed=0 failed=1 skipped=0"; exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
trayer --edge top --align right --widthtype pixel --width 64 --height 24 >"$work/trayer.log" 2>&1 &
tray_pid=$!

# The page asks the web service for updates and the account at start: keep that on
# the loopback, where nothing listens on port 1, instead of the real service.
env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy \
  ZV_HTTP_TEST_CONNECT_TO="api.zorvelin.com:443:127.0.0.1:1,download.zorvelin.com:443:127.0.0.1:1" \
  python3 tests/e2e/shell_e2e.py "$PWD/build/default/src/zorvelin_main/zorvelin" "$work" | tee "$work/e2e.log"
rc=${PIPESTATUS[0]}
line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/e2e.log" | tail -n 1)
passed=$(sed -E 's/^([0-9]+) passed.*/\1/' <<<"${line:-0 passed, 1 failed}")
failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"${line:-0 passed, 1 failed}")
skipped=$(grep -c ': skipped' "$work/e2e.log")
if ((rc != 0)) && ((failed == 0)); then failed=1; fi
passed=$((passed + win_passed)); failed=$((failed + win_failed)); skipped=$((skipped + win_skipped))
if ((failed > 0)) && [[ -f $work/program.log ]]; then
  echo "[shell] program output:"; grep -v '^ *\*' "$work/program.log" | tail -n 40
fi
echo "SUITE shell passed=$passed failed=$failed skipped=$skipped"
((failed == 0))
