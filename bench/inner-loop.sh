#!/usr/bin/env bash
# The inner loop's figures: each step run ROUNDS times (default 5), every run's wall
# time with the load average (/proc/loadavg's one-minute figure) when it began, then
# the median. Not a test: it prints "FIGURE step: median N s (runs ..., loads ...)".
#   bench/inner-loop.sh [ROUNDS] [STEP...]
# The steps (all unless named):
#   edit-test  a one-line change in src/audio_engine rebuilt and its unit test run
#   install    tools/install.sh with everything already installed
#   suite      ./test layers: what a named suite pays before and after its own work
#   web-unit   the page's unit tests (tools/suites/40-web-unit.sh)
# The edited file is put back as it was, also when the run is cut short.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
rounds=5
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
((rounds > 0)) || { echo "usage: bench/inner-loop.sh [rounds] [step...]" >&2; exit 2; }
steps=("$@")
((${#steps[@]})) || steps=(edit-test install suite web-unit)

edited=src/audio_engine/engine_devices.cpp
kept=$(mktemp)
cp "$edited" "$kept"
trap 'cp "$kept" "$edited"; rm -f "$kept"' EXIT

# Each run changes the compiled code (a new constant), so no object cache can answer.
edit_test() {
  { cat "$kept"; printf 'namespace { [[maybe_unused]] const int kInnerLoopRun = %d; }\n' "$RANDOM$RANDOM"; } >"$edited"
  tools/build.sh default --target engine_test >/dev/null &&
    build/default/tests/audio_engine/engine_test --gtest_filter='CablePlaybackSide.*' --gtest_brief=1 >/dev/null
}
install() { tools/install.sh >/dev/null; }
suite() { { ./test layers; } >/dev/null; }
web_unit() { bash tools/suites/40-web-unit.sh >/dev/null 2>&1; }

# The build is brought up to date first, so each run times the step alone.
tools/build.sh default --target engine_test >/dev/null || exit 1

for step in "${steps[@]}"; do
  fn=${step//-/_}
  declare -F "$fn" >/dev/null || { echo "no step named $step" >&2; exit 2; }
  times=() loads=()
  for ((i = 0; i < rounds; i++)); do
    read -r load _ </proc/loadavg
    start=$(date +%s.%N)
    "$fn" || { echo "$step failed" >&2; exit 1; }
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
    loads+=("$load")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m}')
  printf 'FIGURE %s: median %s s (runs %s; loads %s)\n' "$step" "$median" \
    "$(printf '%.2f ' "${times[@]}" | sed 's/ $//')" "$(printf '%s ' "${loads[@]}" | sed 's/ $//')"
done
