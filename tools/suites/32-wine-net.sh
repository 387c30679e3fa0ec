#!/usr/bin/env bash
# The Windows network and signature adapters under wine: the WinHTTP client against
# the HTTPS stand-in, with the stand-in's test root put into a private prefix's Root
# store through crypt32 and taken out again for the case that needs it missing; and
# WinVerifyTrust on programs signed here with osslsigncode under a root put into the
# same store.
#
# WinHTTP cannot be told to connect a host name elsewhere, so the suite runs in a
# private mount and network namespace of its own: there a hosts file of its own leads
# the production host names to 127.0.0.1, and the stand-in listens on ports 443 and 80
# without meeting anything else on this machine. The stand-in, the prefix and its
# wineserver are started here and stopped by their ids.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
name=wine-net
say() { echo "[$name] $*"; }
fail() { say "$1"; zv_suite_line "$name" 0 1 0; exit 1; }

if [[ -z ${ZV_WINE_NET_INSIDE:-} ]]; then
  tools/build.sh mingw --target winhttp_e2e zv_root_store windows_http_text_test wintrust_e2e || fail "the cross build failed"
  if [[ ! -x $ZV_WINE ]]; then
    say "wine is not installed (tools/deps); nothing is run"
    zv_suite_line "$name" 0 0 1
    exit 0
  fi
  if ! unshare --mount --net true 2>/dev/null; then
    say "no private mount and network namespace here (the suite needs root); nothing is run"
    zv_suite_line "$name" 0 0 1
    exit 0
  fi
  exec unshare --mount --net env ZV_WINE_NET_INSIDE=1 bash "$0"
fi

ip link set lo up 2>/dev/null || true
# The client under test reads proxies from the environment: none comes from the caller's.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
runtime=$(mktemp -d /tmp/zv-wine-net.XXXXXX)
prefix=$runtime/prefix
wine_started=
cleanup() {
  if [[ -n $wine_started ]]; then zv_wine_stop "$prefix"; fi
  zv_standin_stop
  rm -rf "$runtime"
}
trap cleanup EXIT

hosts="127.0.0.1 localhost"
for host in api download other wrong-name selfsigned expired; do hosts+=" $host.zorvelin.com"; done
echo "$hosts" >"$runtime/hosts"
mount --bind "$runtime/hosts" /etc/hosts || fail "the suite's hosts file cannot be put in place"

zv_standin_start "$runtime/standin" --https-port 443 --http-port 80 || fail "the stand-in did not start"

zv_wine_start "$prefix" || fail "wine cannot start a prefix here"
wine_started=1

bin=$PWD/build/mingw/tests/platform/windows/http
work=$runtime/work
mkdir -p "$work"
cp "$bin"/winhttp_e2e.exe "$bin"/zv_root_store.exe "$bin"/windows_http_text_test.exe "$work"/
openssl x509 -in "$ZV_STANDIN_CERTS/ca.pem" -outform der -out "$work/ca.der" || fail "the test root cannot be converted"

# Every program runs in the work folder, so its file names need no path translation.
in_work() { (cd "$work" && zv_wine "$prefix" "$@"); }
reports=()
run_gtest() {  # report seconds program args...
  local report=$1 seconds=$2
  shift 2
  in_work "$seconds" "$@" --gtest_output="xml:$report.xml"
  reports+=("$work/$report.xml" $?)
}

run_gtest code-page-text 120 windows_http_text_test.exe
if in_work 60 zv_root_store.exe add ca.der; then
  run_gtest winhttp 600 winhttp_e2e.exe --gtest_filter=-*WithoutTheRoot*
  # wine's crypt32 keeps the store's certificates under their SHA-1 in the registry and
  # does not delete them through the store.
  thumb=$(openssl x509 -in "$ZV_STANDIN_CERTS/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  if in_work 60 reg delete "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" /f; then
    run_gtest winhttp-no-root 120 winhttp_e2e.exe --gtest_filter=*WithoutTheRoot*
  else
    say "the test root could not be taken out of the Root store"
    reports+=("$work/winhttp-no-root.xml" 1)
  fi
else
  say "the test root could not be put into the Root store"
  reports+=("$work/winhttp.xml" 1)
fi

signed=$runtime/signed
mkdir -p "$signed"
if tests/platform/linux/code_signature/make_signed_programs.sh "$signed" &&
  openssl x509 -in "$signed/ca.pem" -outform der -out "$signed/ca.der"; then
  cp build/mingw/tests/platform/windows/signature/wintrust_e2e.exe "$bin/zv_root_store.exe" "$signed"/
  if (cd "$signed" && zv_wine "$prefix" 60 zv_root_store.exe add ca.der); then
    (cd "$signed" && zv_wine "$prefix" 120 wintrust_e2e.exe --gtest_output=xml:wintrust.xml)
    reports+=("$signed/wintrust.xml" $?)
  else
    say "the signing root could not be put into the Root store"
    reports+=("$signed/wintrust.xml" 1)
  fi
else
  say "the signed test programs could not be made"
  reports+=("$signed/wintrust.xml" 1)
fi

zv_gtest_suite "$name" "${reports[@]}"
