# The Equalizer APO installer download with the libcurl client against the HTTPS
# stand-in. Certificates are made fresh; the stand-in is started here and stopped by
# its process id.
set -uo pipefail
cd "$(dirname "$0")/../.."
name=apo-download
fail() { echo "$1" >&2; echo "SUITE $name passed=0 failed=1 skipped=0"; exit 1; }

tools/build.sh default --target installer_download_e2e || fail "build failed"
command -v openssl >/dev/null || fail "openssl is not installed (tools/deps/http.apt)"

# Only the stand-in started here is ever stopped, never one named by the caller's environment.
unset ZV_STANDIN_PID
runtime=$(mktemp -d /tmp/zv-apo-download-suite.XXXXXX)
cleanup() {
  if [[ -n ${ZV_STANDIN_PID:-} ]]; then tools/standin/stop.sh "$ZV_STANDIN_PID"; fi
  rm -rf "$runtime"
}
trap cleanup EXIT
lines=$(tools/standin/start.sh "$runtime/standin") || fail "the stand-in did not start"
eval "$lines"

passed=0 failed=0 skipped=0
xml=$runtime/installer_download_e2e.xml
build/default/tests/apo_integration/installer_download_e2e --gtest_output="xml:$xml"
rc=$?
if [[ -f $xml ]]; then
  head=$(grep -o '<testsuites [^>]*>' "$xml" | head -n 1)
  t=$(grep -o ' tests="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
  f=$(grep -o ' failures="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
  s=$(grep -c '<skipped' "$xml")
  passed=$((passed + t - f - s)); failed=$((failed + f)); skipped=$((skipped + s))
  if ((rc != 0 && f == 0)); then failed=$((failed + 1)); echo "[$name] installer_download_e2e ended with $rc"; fi
else
  failed=$((failed + 1))
  echo "[$name] installer_download_e2e ended with $rc and wrote no results"
fi

echo "SUITE $name passed=$passed failed=$failed skipped=$skipped"
((failed == 0))
