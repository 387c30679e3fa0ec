#!/usr/bin/env bash
# Makes fresh test certificates and starts the stand-in service; prints the shell
# lines that point a test at it. Use it as
#   eval "$(tools/standin/start.sh [--reuse-certs] [FOLDER [STANDIN-OPTIONS...]])"
# which sets ZV_STANDIN_PID, ZV_STANDIN_DIR, ZV_STANDIN_CERTS (the certificates of
# make-test-certs.sh; ZV_STANDIN_CERTS/ca.pem is the root to trust), ZV_STANDIN_HTTPS_PORT,
# ZV_STANDIN_HTTP_PORT, ZV_STANDIN_PROXY_PORT and ZV_STANDIN_CONTROL_PORT.
# Stop it with tools/standin/stop.sh "$ZV_STANDIN_PID". The service's own output
# (verification codes among it) goes to FOLDER/standin.log; its database lives in
# FOLDER/state, so a second start on the same FOLDER keeps the accounts.
# With --reuse-certs (before FOLDER) only the service's own certificates are kept in
# FOLDER/certs and made again only when they are missing, do not match, or run out
# within a day; a line on standard error says when they are being made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
reuse=0
if [[ ${1:-} == --reuse-certs ]]; then
  reuse=1
  shift
fi
dir=${1:-$(mktemp -d /tmp/zv-standin.XXXXXX)}
# Further arguments go to standin.py (fixed ports, for instance).
shift || true
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The service's three certificates: both leaves signed by the root, all three valid for a
# day more, and each leaf with its own key.
service_certs_valid() {
  local certs=$1 name
  for name in ca api download; do
    [[ -s $certs/$name.pem && -s $certs/$name.key ]] || return 1
  done
  openssl verify -attime $(($(date +%s) + 86400)) -CAfile "$certs/ca.pem" "$certs/api.pem" "$certs/download.pem" \
    >/dev/null 2>&1 || return 1
  for name in api download; do
    [[ $(openssl x509 -in "$certs/$name.pem" -noout -pubkey 2>/dev/null) == \
       "$(openssl pkey -in "$certs/$name.key" -pubout 2>/dev/null)" ]] || return 1
  done
}

if ((reuse)); then
  if ! service_certs_valid "$dir/certs"; then
    echo "[standin] making the test certificates of the web service's stand-in (once; reused while valid)" >&2
    # Made beside and moved in whole, so an interrupted run leaves no half set.
    fresh=$(mktemp -d "$dir/certs.XXXXXX")
    "$here/make-test-certs.sh" --service "$fresh" >&2
    rm -rf "$dir/certs"
    mv "$fresh" "$dir/certs"
  fi
else
  "$here/make-test-certs.sh" "$dir/certs" >&2
fi
rm -f "$dir/ports.json"
# A new state's version record names the program's own version, so the program is up to date.
version=$("$here/../app-version.sh")
# In a session of its own, so a Ctrl+C on the terminal is for the program alone.
setsid python3 "$here/standin.py" --certs "$dir/certs" --state "$dir/state" --version "$version" \
  --ports-file "$dir/ports.json" "$@" \
  >>"$dir/standin.log" 2>&1 </dev/null &
pid=$!
# Ready once it has written its ports; gone means it failed.
while [[ ! -s $dir/ports.json ]]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the stand-in did not start; its log:" >&2
    cat "$dir/standin.log" >&2
    exit 1
  fi
  sleep 0.05
done
python3 - "$dir/ports.json" "$pid" "$dir" <<'PY'
import json, sys
ports = json.load(open(sys.argv[1]))
print(f"export ZV_STANDIN_PID={sys.argv[2]}")
print(f"export ZV_STANDIN_DIR={sys.argv[3]}")
print(f"export ZV_STANDIN_CERTS={sys.argv[3]}/certs")
for name in ("https", "http", "proxy", "control"):
    print(f"export ZV_STANDIN_{name.upper()}_PORT={ports[name]}")
PY
