#!/usr/bin/env bash
# The Windows program zorvelin.exe end to end under wine: the built files themselves
# (the manifest of every program, no test bridge in the release flavour), then the
# journeys of the real zorvelin.exe in a private prefix, driven from the Linux side.
# The prefix's wineserver is stopped at the end, and only it.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=wine-program
fail() { echo "[$name] $1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

if [[ -z ${ZV_WINE_PROGRAM_INSIDE:-} ]]; then
  tools/build.sh mingw >/dev/null || fail "the cross build failed"
  tools/build.sh mingw-release --target zorvelin >/dev/null || fail "the release cross build of zorvelin.exe failed"
  command -v pulseaudio >/dev/null || fail "pulseaudio is not installed (tools/deps/audio.apt)"
  # WinHTTP cannot be told to connect a host name elsewhere: the online journeys run in
  # a private mount and network namespace, where a hosts file of its own leads the
  # service's names to the stand-in on 127.0.0.1:443 (as in the wine-net suite).
  if unshare --mount --net true 2>/dev/null; then
    exec unshare --mount --net env ZV_WINE_PROGRAM_INSIDE=1 bash "$0"
  fi
  echo "[$name] no private mount and network namespace here (needs root): the online journeys are skipped"
  ZV_WINE_PROGRAM_INSIDE=outside
fi

work=$(mktemp -d /tmp/zv-wine-program.XXXXXX)
prefix=$work/wineprefix
xvfb_pid="" tray_pid=""
# Only the sound server started here is ever stopped.
unset ZV_PULSE_PID
cleanup() {
  zv_wine_stop "$prefix"
  zv_standin_stop
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null && wait "$tray_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0 skipped=0
if [[ $ZV_WINE_PROGRAM_INSIDE == 1 ]]; then
  ip link set lo up 2>/dev/null || true
  # The program reads proxies from the environment: none comes from the caller's.
  unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
  echo "127.0.0.1 localhost api.zorvelin.com download.zorvelin.com" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts || fail "the suite's hosts file cannot be put in place"
  zv_standin_start "$work/standin" --https-port 443 --http-port 80 || fail "the stand-in did not start"
else
  skipped=$((skipped + 1))
fi
python3 tests/e2e/windows_files_check.py build/mingw build/mingw-release/src/zorvelin_main/zorvelin.exe |
  tee "$work/files.log"
zv_add_summary_line "$name" "$work/files.log" "${PIPESTATUS[0]}"

# A private display with a tray host, where wine shows the program's window and
# docks its tray icon. Xvfb picks a free display number itself (descriptor 9).
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
trayer --edge top --align right --widthtype pixel --width 64 --height 24 >"$work/trayer.log" 2>&1 &
tray_pid=$!
# The tray host owns the notification area once its panel is up.
for _ in $(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")' && break
  sleep 0.1
done

# The tray host's strip is kept out of the work area, as a taskbar's is: wine reads
# the work area from the root window when its server starts.
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 24, 1280, 776" ||
  fail "the display's work area cannot be set"

# A private sound server with the cable and the headphones, for the engine on WASAPI.
# Wine's ALSA driver is kept out, so wine speaks to that server or to none.
if server_lines=$(tools/pulse/start.sh "$work/pulse"); then
  eval "$server_lines"
else
  echo "[$name] no private sound server: the engine's journey is skipped"
  skipped=$((skipped + 1))
fi
export WINEDLLOVERRIDES=winealsa.drv=d

if ! zv_wine_start "$prefix"; then
  echo "[$name] wine cannot start here; the journeys are not run"
  zv_suite_line "$name" "$passed" "$failed" $((skipped + 1))
  ((failed == 0))
  exit
fi
# The prefix reports Windows 10, so the program takes the branches it takes there.
zv_wine "$prefix" 120 winecfg /v win10 >/dev/null 2>&1 || fail "the prefix cannot be set to Windows 10"
# A new prefix goes on registering the system's classes after its first program has
# ended (Explorer's among them, which the reveal of a file needs): the journeys begin
# once the prefix's server has ended, with every one of those steps done.
WINEPREFIX=$prefix timeout 300 /usr/lib/wine/wineserver -w || fail "the new prefix did not settle"
# A Debian CJK font in the prefix, linked behind wine's interface font (Tahoma), so the
# window's line and the tray menu draw their Chinese instead of boxes.
cjk_font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
[[ -f $cjk_font ]] || fail "no CJK font at $cjk_font (fonts-noto-cjk, tools/deps/shell.apt)"
if ! { ln -sf "$cjk_font" "$prefix/drive_c/windows/Fonts/NotoSansCJK-Regular.ttc" &&
  zv_wine "$prefix" 60 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null 2>&1; }; then
  fail "the CJK font cannot be linked into the prefix"
fi
if [[ -n ${ZV_STANDIN_CERTS:-} ]]; then
  # The stand-in's test root in the prefix's Root store, where WinHTTP looks.
  mkdir -p "$work/root"
  cp build/mingw/tests/platform/windows/http/zv_root_store.exe "$work/root/"
  { openssl x509 -in "$ZV_STANDIN_CERTS/ca.pem" -outform der -out "$work/root/ca.der" &&
    (cd "$work/root" && zv_wine "$prefix" 60 zv_root_store.exe add ca.der); } ||
    fail "the stand-in's test root cannot be put into the prefix's Root store"
fi

if [[ -z ${ZV_WINE_QUIT_LOOP:-}${ZV_WINE_START_DURING_EXIT:-} ]]; then
  # The Win32 shell's ways out and its tray icon, on this display.
  shell_tests=build/mingw/tests/platform/windows/shell
  rm -f "$shell_tests/win32_shell_e2e.xml"
  (cd "$shell_tests" && zv_wine "$prefix" 300 win32_shell_e2e.exe --gtest_brief=1 --gtest_output=xml:win32_shell_e2e.xml)
  zv_add_gtest_report "$name" "$shell_tests/win32_shell_e2e.xml" $?
fi

# ZV_WINE_QUIT_LOOP=N (bench/wine-quit-loop.sh) runs only the loop of N quits.
quit_loop=${ZV_WINE_QUIT_LOOP:-}
journeys_limit=$((900 + ${quit_loop:-0} * 60))
WINEPREFIX=$prefix ZV_WINE=$ZV_WINE ZV_WINE_QUIT_LOOP=$quit_loop timeout "$journeys_limit" python3 tests/e2e/wine_program_e2e.py "$PWD/build/mingw" "$work/journeys" \
  "$PWD/build/mingw-release/src/zorvelin_main/zorvelin.exe" |
  tee "$work/journeys.log"
zv_add_summary_line "$name" "$work/journeys.log" "${PIPESTATUS[0]}"
zv_suite_line "$name" "$passed" "$failed" "$skipped"
((failed == 0))
