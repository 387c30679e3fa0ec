#!/usr/bin/env bash
# The real-time core and the engine's threads under ThreadSanitizer, the tests labelled
# tsan_dsp: the sample ring's two-thread stress test with the rest of its table (the
# release orders run under the address sanitizer in the asan suite), the analyser
# thread, and the engine commands and engine thread on the fake audio host, whose
# streams are pumped from the test's thread while the engine thread builds and drops them,
# and the hand-over of FIR taps to the render thread.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tools/build.sh tsan --target zv_tests_tsan_dsp || { zv_suite_line tsan-dsp 0 1 0; exit 1; }
zv_ctest_suite tsan-dsp build/tsan -L '^tsan_dsp$'
