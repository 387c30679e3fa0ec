#!/usr/bin/env bash
# C++ unit tests of the normal build.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
tools/build.sh default || { zv_suite_line unit 0 1 0; exit 1; }
zv_ctest_suite unit build/default
