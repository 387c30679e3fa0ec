#!/usr/bin/env bash
# The audio layer on WASAPI under wine: routeprobe.exe and the engine's end-to-end
# driver cross-built with mingw-w64, run in a private wine prefix whose PulseAudio
# driver speaks to the private server of tools/pulse/start.sh. The tones are measured
# on the Linux side. The prefix's wineserver and the server are stopped at the end.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=wine-audio
fail() { echo "[$name] $1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

tools/build.sh mingw --target routeprobe wasapi_audio_e2e engine_wasapi_driver fake_route_helper >/dev/null || fail "the cross build failed"
tools/build.sh default --target routeprobe_wine_e2e engine_wine_e2e >/dev/null || fail "the build of the test program failed"
command -v pulseaudio >/dev/null || fail "pulseaudio is not installed (tools/deps/audio.apt)"

# Only the server and the wineserver started here are ever stopped.
unset ZV_PULSE_PID
runtime=$(mktemp -d /tmp/zv-wine-audio.XXXXXX)
prefix=$runtime/wineprefix
cleanup() {
  zv_wine_stop "$prefix"
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
env_lines=$(tools/pulse/start.sh "$runtime/pulse") || fail "the private PulseAudio server did not start"
eval "$env_lines"

# Wine's ALSA driver is kept out: without the sound server wine would fall back to it
# and find no card, instead of telling that there is no audio system.
export WINEDLLOVERRIDES=winealsa.drv=d
# The prefix is made with the server reachable, so its first start finds the devices.
if ! zv_wine_start "$prefix"; then
  echo "[$name] wine cannot start here; the WASAPI programs are not run"
  zv_suite_line "$name" 0 0 1
  exit 0
fi

reports=()
# The backend's own program runs inside wine; its report lands in the folder it runs in.
backend_exe=$PWD/build/mingw/tests/platform/windows/wasapi/wasapi_audio_e2e.exe
(cd "$runtime" && zv_wine "$prefix" 300 "$backend_exe" --gtest_output=xml:wasapi_audio_e2e.xml)
reports+=("$runtime/wasapi_audio_e2e.xml" $?)
# The console program from the Linux side, where the tones are played and measured.
xml=$runtime/routeprobe_wine_e2e.xml
WINEPREFIX=$prefix ZV_WINE=$ZV_WINE ZV_ROUTEPROBE_EXE=$PWD/build/mingw/src/routeprobe/routeprobe.exe \
  timeout 900 build/default/tests/routeprobe/routeprobe_wine_e2e --gtest_output="xml:$xml"
reports+=("$xml" $?)
# The engine of the WASAPI build, with the route program's stand-in beside it.
xml=$runtime/engine_wine_e2e.xml
WINEPREFIX=$prefix ZV_WINE=$ZV_WINE ZV_ENGINE_DRIVER_EXE=$PWD/build/mingw/tests/audio_engine/engine_wasapi_driver.exe \
  timeout 600 build/default/tests/audio_engine/engine_wine_e2e --gtest_output="xml:$xml"
reports+=("$xml" $?)
zv_gtest_suite "$name" "${reports[@]}"
