# End to end on a private PulseAudio server: the PulseAudio backend and
# routeprobe, with the test sinks of tools/pulse/start.sh.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
name=pulse
fail() { echo "$1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

tools/build.sh default --target routeprobe routeprobe_e2e pulse_audio_e2e || fail "build failed"
command -v pulseaudio >/dev/null || fail "pulseaudio is not installed (tools/deps/audio.apt)"

# Only the server started here is ever stopped, never one named by the caller's environment.
unset ZV_PULSE_PID
runtime=$(mktemp -d /tmp/zv-pulse-suite.XXXXXX)
cleanup() {
  if [[ -n ${ZV_PULSE_PID:-} ]]; then tools/pulse/stop.sh "$ZV_PULSE_PID"; fi
  rm -rf "$runtime"
}
# Set before the start, so a server that fails to come up leaves no folder behind.
trap cleanup EXIT
env_lines=$(tools/pulse/start.sh --probe-sinks "$runtime") || fail "the private PulseAudio server did not start"
eval "$env_lines"

reports=()
for binary in build/default/tests/platform/linux/pulse/pulse_audio_e2e build/default/tests/routeprobe/routeprobe_e2e; do
  xml=$runtime/$(basename "$binary").xml
  "$binary" --gtest_output="xml:$xml"
  reports+=("$xml" $?)
done
zv_gtest_suite "$name" "${reports[@]}"
