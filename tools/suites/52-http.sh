#!/usr/bin/env bash
# The HTTP client on libcurl against the HTTPS stand-in of the web service, and the
# stand-in's own records across a restart. Certificates are made fresh; the stand-in
# is started here and stopped by its process id.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=http
fail() { echo "$1" >&2; zv_suite_line "$name" 0 1 0; exit 1; }

tools/build.sh default --target curl_http_e2e || fail "build failed"
command -v openssl >/dev/null || fail "openssl is not installed (tools/deps/http.apt)"

runtime=$(mktemp -d /tmp/zv-http-suite.XXXXXX)
cleanup() {
  zv_standin_stop
  rm -rf "$runtime"
}
trap cleanup EXIT
start() { zv_standin_start "$runtime/standin" || fail "the stand-in did not start"; }

passed=0 failed=0 skipped=0
start

xml=$runtime/curl_http_e2e.xml
build/default/tests/platform/linux/http/curl_http_e2e --gtest_output="xml:$xml"
zv_add_gtest_report "$name" "$xml" $?

# The stand-in's records: a first run, a restart on the same folder, a second run.
# A run that ends badly without a FAIL line (a traceback after some checks) is a failure too.
selftest() {
  local out rc fails
  out=$(python3 tools/standin/selftest.py "$1" 2>&1)
  rc=$?
  echo "$out"
  fails=$(grep -c '^FAIL ' <<<"$out")
  passed=$((passed + $(grep -c '^PASS ' <<<"$out")))
  failed=$((failed + fails))
  if ((rc != 0 && fails == 0)) || ! grep -q '^PASS \|^FAIL ' <<<"$out"; then
    echo "[$name] selftest.py $1 ended with $rc"
    failed=$((failed + 1))
  fi
}
selftest before
zv_standin_stop
start
selftest after

zv_suite_line "$name" "$passed" "$failed" "$skipped"
((failed == 0))
