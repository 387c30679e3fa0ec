# The sample ring under ThreadSanitizer: its two-thread stress test together with the
# rest of its table (the release orders run under the address sanitizer in the asan suite).
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tools/build.sh tsan --target sample_ring_test || { echo "SUITE tsan-dsp passed=0 failed=1 skipped=0"; exit 1; }
zv_ctest_suite tsan-dsp build/tsan -R '^(SampleRing|BothOrders/SampleRingRelease)'
