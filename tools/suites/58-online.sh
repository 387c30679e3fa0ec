# The online commands with the real HTTP client against the local HTTPS stand-in
# of the web service (tools/standin/), started here with fresh test
# certificates and stopped by its process id.
set -uo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "[online] $1"; echo "SUITE online passed=0 failed=1 skipped=0"; exit 1; }
tools/build.sh default --target online_standin_e2e >/dev/null || fail "the build failed"

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-online-suite.XXXXXX")
ZV_STANDIN_PID=""
cleanup() {
  [[ -n $ZV_STANDIN_PID ]] && tools/standin/stop.sh "$ZV_STANDIN_PID"
  rm -rf "$work"
}
trap cleanup EXIT
start_lines=$(tools/standin/start.sh "$work/standin" 2>"$work/start.log") || { cat "$work/start.log"; fail "the stand-in did not start"; }
eval "$start_lines"

# The client must reach the stand-in directly, whatever proxy this machine names.
env -u HTTPS_PROXY -u https_proxy -u HTTP_PROXY -u http_proxy -u ALL_PROXY -u all_proxy -u NO_PROXY -u no_proxy \
  build/default/tests/online/online_standin_e2e --gtest_output="xml:$work/result.xml"
rc=$?
if [[ ! -f $work/result.xml ]]; then
  tail -n 30 "$work/standin/standin.log"
  fail "the test program ended without a result (exit $rc)"
fi
python3 - "$work/result.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
suites = ET.parse(sys.argv[1]).getroot()
t, f, s = (int(suites.get(k, "0")) for k in ("tests", "failures", "disabled"))
skipped = sum(1 for c in suites.iter("testcase") if c.find("skipped") is not None)
print(f"SUITE online passed={t - f - skipped} failed={f} skipped={skipped}")
PY
exit $rc
