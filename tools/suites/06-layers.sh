#!/usr/bin/env bash
# The module boundaries by the includes and forward declarations of src/
# (tools/check-layers.py): no module reaches one above it or an adapter, an adapter
# reaches only what it may, every folder of src/ has its place, and the style notes' module
# order is the checker's.
# Two checks: the tree passes, and a small tree that breaks each rule once fails with
# each break named, so the checker cannot pass by finding nothing.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
passed=0 failed=0

if python3 tools/check-layers.py; then
  passed=$((passed + 1))
else
  echo "[layers] the includes above break the module order"
  failed=$((failed + 1))
fi

fixture=$(mktemp -d /tmp/zv-layers.XXXXXX)
trap 'rm -rf "$fixture"' EXIT
put() { mkdir -p "$(dirname "$fixture/$1")" && printf '%s\n' "$2" >"$fixture/$1"; }
put src/analyzer/reaches_up.h '#include "audio_engine/engine_state.h"'
put src/app/wires_an_adapter.cpp '#include "platform/linux/pulse/pulse_host.h"'
put src/platform/port_reaches_up.h '#include "app/run.h"'
# The processors: a port, and a file of the engine above them (named for the rule, not
# only for the order), and what they may include.
put src/dsp/reaches_a_port.cpp '#include "platform/audio.h"'
put src/dsp/reaches_the_engine.h '#include "audio_engine/engine_thread.h"'
put src/dsp/allowed.cpp '#include "eq_fir/min_phase_fir.h"
#include "realtime/guarded.h"
#include "records/engine_records.h"'
put src/stray/unplaced.h '#include "base/expected.h"'
put src/routeprobe/allowed.cpp '#include "realtime/sample_ring.h"
#include "platform/audio.h"'
put src/routeprobe/main.cpp '#include "platform/linux/pulse/pulse_host.h"'
# Adapters: one reaching into the command layer, one into another adapter, and the
# includes they may make.
put src/platform/linux/http/reaches_app.cpp '#include "app/run.h"'
put src/platform/windows/shell/reaches_http.cpp '#include "platform/windows/http/winhttp_client.h"'
put src/platform/qt/shell/allowed.cpp '#include "platform/qt/page_serving/page_serving.h"
#include "platform/qt/shell/internal.h"
#include "http_support/charset.h"
#include "records/json_value.h"
#include "platform/shell.h"'
# A folder with no source at all.
put src/sourceless/CMakeLists.txt '# nothing to include'
# A type named across the order without its header: one defined above, one in an
# adapter; and one defined below, which is allowed.
put src/audio_engine/engine_state.h 'class AudioEngineState {};'
put src/online/online_state.h 'struct OnlineState final : Base {};'
put src/platform/fake/shell/fake_shell.h 'class FakeApp {};'
put src/app/names_up.h 'struct OnlineState;'
put src/base/names_an_adapter.h 'class FakeApp;'
put src/online/names_down.h 'class AudioEngineState;'
# The backquotes are the fixture style notes' text, not commands.
# shellcheck disable=SC2016
put docs/development.md '- Modules, from the bottom: `base`, `app`, `realtime`. A module includes only'
report=$(python3 tools/check-layers.py "$fixture")
rc=$?
expected=("docs/development.md:" "src/analyzer/reaches_up.h:1:" "src/app/wires_an_adapter.cpp:1:"
  "src/dsp/reaches_a_port.cpp:1: platform/audio.h: dsp includes no port"
  "src/dsp/reaches_the_engine.h:1: audio_engine/engine_thread.h: dsp includes no engine-thread file"
  "src/platform/port_reaches_up.h:1:" "src/stray/:"
  "src/platform/linux/http/reaches_app.cpp:1:" "src/platform/windows/shell/reaches_http.cpp:1:" "src/sourceless/:"
  "src/app/names_up.h:1: declares OnlineState" "src/base/names_an_adapter.h:1: declares FakeApp")
missing=0
for start in "${expected[@]}"; do
  grep -q "^$start" <<<"$report" || { echo "[layers] not reported: $start"; missing=1; }
done
if ((rc == 1 && missing == 0)) && [[ $(wc -l <<<"$report") -eq ${#expected[@]} ]]; then
  passed=$((passed + 1))
else
  echo "[layers] the checker missed a break or reported an allowed include:"
  echo "$report"
  failed=$((failed + 1))
fi

zv_suite_line layers "$passed" "$failed" 0
((failed == 0))
