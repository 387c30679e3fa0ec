#!/usr/bin/env bash
# The unit tests built with the address and undefined-behaviour sanitizers.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
tools/build.sh asan || { zv_suite_line asan 0 1 0; exit 1; }
zv_ctest_suite asan build/asan
