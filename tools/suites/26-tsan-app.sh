#!/usr/bin/env bash
# The command layer's asynchronous tests under ThreadSanitizer, the tests labelled
# tsan_app: concurrent command tasks, answers raced from several threads, the blocking pool,
# and the APO setup-program runs and the Equalizer APO binding job that go through it.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
tools/build.sh tsan --target zv_tests_tsan_app || { zv_suite_line tsan-app 0 1 0; exit 1; }
zv_ctest_suite tsan-app build/tsan -L '^tsan_app$'
