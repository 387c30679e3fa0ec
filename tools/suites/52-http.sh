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

zv_standin_stop

# ./run's stand-in keeps the service's certificates in its folder and makes them again
# only when they would not serve. Each case starts it, reads what it said, and has curl
# reach both of the service's names through the root it names.
reused=$runtime/reused
serves() {
  local host
  for host in api.zorvelin.com download.zorvelin.com; do
    curl -sS -o /dev/null --max-time 30 --cacert "$reused/certs/ca.pem" \
      --connect-to "$host:443:127.0.0.1:$ZV_STANDIN_HTTPS_PORT" "https://$host/api/version/latest" || return 1
  done
}
start_reusing() {  # case name, whether the certificates must be made anew
  local said made ok
  unset ZV_STANDIN_PID
  if ! lines=$(tools/standin/start.sh --reuse-certs "$reused" 2>"$runtime/said"); then
    zv_check "$1" 0 "the stand-in did not start: $(cat "$runtime/said")"
    return
  fi
  eval "$lines"
  said=$(cat "$runtime/said")
  grep -q '^\[standin\] making the test certificates' <<<"$said" && made=1 || made=0
  ok=0
  serves && ((made == $2)) && ok=1
  zv_check "$1" "$ok" "made=$made (expected $2), said: $said"
  zv_standin_stop
}
# Signs api's key again under the kept root, valid for another hour only.
expire_soon() {
  local ca=$runtime/short-ca
  mkdir -p "$ca/new"
  : >"$ca/index.txt"
  echo 01 >"$ca/serial"
  printf '%s\n' "[ca]" "default_ca = t" "[t]" "database = $ca/index.txt" "new_certs_dir = $ca/new" \
    "serial = $ca/serial" "certificate = $reused/certs/ca.pem" "private_key = $reused/certs/ca.key" \
    "default_md = sha256" "policy = p" "copy_extensions = copy" "[p]" "commonName = supplied" >"$ca/ca.cnf"
  OPENSSL_CONF=/dev/null openssl req -new -key "$reused/certs/api.key" -subj /CN=api.zorvelin.com \
    -addext subjectAltName=DNS:api.zorvelin.com -out "$ca/api.csr" 2>/dev/null &&
    openssl ca -batch -config "$ca/ca.cnf" -in "$ca/api.csr" -out "$reused/certs/api.pem" -notext \
      -startdate "$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '+1 hour' +%Y%m%d%H%M%SZ)" 2>/dev/null &&
    openssl verify -CAfile "$reused/certs/ca.pem" "$reused/certs/api.pem" >/dev/null 2>&1
}
start_reusing "./run's stand-in: the service's certificates made in a new folder" 1
first_root=$(cat "$reused/certs/ca.pem" 2>/dev/null)
made_files=$(find "$reused/certs" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | tr '\n' ' ')
zv_check "./run's stand-in: only the service's certificates are made" \
  "$([[ $made_files == "api.key api.pem ca.key ca.pem download.key download.pem " ]] && echo 1 || echo 0)" "$made_files"
start_reusing "./run's stand-in: valid certificates are kept" 0
zv_check "./run's stand-in: the kept root is the first one" \
  "$([[ -n $first_root && $(cat "$reused/certs/ca.pem") == "$first_root" ]] && echo 1 || echo 0)" "root changed"
if expire_soon; then
  start_reusing "./run's stand-in: a leaf that runs out within a day is made anew" 1
else
  zv_check "./run's stand-in: a leaf that runs out within a day is made anew" 0 "the short leaf could not be made"
fi
cp "$reused/certs/download.key" "$reused/certs/api.key"
start_reusing "./run's stand-in: a leaf whose key is another's is made anew" 1
rm -f "$reused/certs/download.pem"
start_reusing "./run's stand-in: a missing leaf is made anew" 1

zv_suite_line "$name" "$passed" "$failed" "$skipped"
((failed == 0))
