# C++ unit tests of the normal build.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
tools/build.sh default || { echo "SUITE unit passed=0 failed=1 skipped=0"; exit 1; }
zv_ctest_suite unit build/default
