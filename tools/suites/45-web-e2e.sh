#!/usr/bin/env bash
# The page's user journeys: the production build served on 127.0.0.1, driven in
# headless Chromium against the stand-in shell. Screenshots go to build/web-e2e/.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/suite-lib.sh"
cd "$root/web" || exit 1
out=$root/build/web-e2e
rm -rf "$out" && mkdir -p "$out/screenshots"

fail() {
  echo "[web-e2e] $1"
  zv_suite_line web-e2e 0 1 0
  exit 1
}

# The page the program embeds, built only if its sources changed: rebuilding it here
# would make a build of the program running beside this suite embed it again.
"$root/tools/build-page.sh" >"$out/build.log" 2>&1 || { cat "$out/build.log"; fail "page build failed"; }

server_pid=""
stop_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
}
trap stop_server EXIT

node tests/e2e/static_server.mjs dist >"$out/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 50); do
  port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$out/server.log")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "static server did not start"

ZV_WEB_URL="http://127.0.0.1:$port" ZV_SCREENSHOT_DIR="$out/screenshots" \
  node --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$out/results.tap" \
  tests/e2e/*.test.mjs
rc=$?

if read -r p f s < <(zv_tap_counts "$out/results.tap"); then
  zv_suite_line web-e2e "$p" "$f" "$s"
else
  echo "[web-e2e] $out/results.tap holds no whole summary: the report is missing or cut short"
  zv_suite_line web-e2e 0 1 0
  ((rc == 0)) && rc=1
fi
exit $rc
