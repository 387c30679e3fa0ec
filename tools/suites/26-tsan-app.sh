# The command layer's asynchronous tests under ThreadSanitizer: concurrent
# command tasks, answers raced from several threads, the blocking pool, and the
# maker's APO setup-program runs and the Equalizer APO binding job that go
# through it.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
tools/build.sh tsan --target app_async_test apo_integration_test eqapo_tests || { echo "SUITE tsan-app passed=0 failed=1 skipped=0"; exit 1; }
zv_ctest_suite tsan-app build/tsan -R '^(AsyncCommands|TaskPool|ApoSetupTest|EqualizerApoBodiesTest)\.'
