#!/usr/bin/env bash
# The Equalizer APO installer download with the libcurl client against the HTTPS
# stand-in. Certificates are made fresh; the stand-in is started here and stopped by
# its process id.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=apo-download
fail() { echo "$1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

tools/build.sh default --target installer_download_e2e || fail "build failed"
command -v openssl >/dev/null || fail "openssl is not installed (tools/deps/http.apt)"

runtime=$(mktemp -d /tmp/zv-apo-download-suite.XXXXXX)
cleanup() {
  zv_standin_stop
  rm -rf "$runtime"
}
trap cleanup EXIT
zv_standin_start "$runtime/standin" || fail "the stand-in did not start"

passed=0 failed=0 skipped=0
xml=$runtime/installer_download_e2e.xml
build/default/tests/apo_integration/installer_download_e2e --gtest_output="xml:$xml"
zv_add_gtest_report "$name" "$xml" $?

zv_suite_line "$name" "$passed" "$failed" "$skipped"
((failed == 0))
