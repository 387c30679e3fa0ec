# The real-time core and the engine's threads under ThreadSanitizer: the sample ring's
# two-thread stress test with the rest of its table (the release orders run under the
# address sanitizer in the asan suite), the analyser thread, and the engine commands
# and engine thread on the fake audio host, whose streams are pumped from the test's
# thread while the engine thread builds and drops them.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tools/build.sh tsan --target realtime_test analyzer_test engine_test ||
  { echo "SUITE tsan-dsp passed=0 failed=1 skipped=0"; exit 1; }
zv_ctest_suite tsan-dsp build/tsan \
  -R '^(SampleRing|SampleRingStress|BothOrders/SampleRingRelease|SpectrumAnalyzer|EngineChannel|EngineCommandsTest|EngineThreadTest)\.'
