#!/usr/bin/env bash
# Installs what the build and the tests need, once. Quiet when everything is there.
# Debian packages are listed one a line in tools/deps/*.apt (one file per area);
# the page's npm packages come from web/package-lock.json.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(cat "$here"/tools/deps/*.apt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[install] Debian packages: ${missing[*]}"
  sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -f $here/web/package-lock.json ]]; then
  stamp=$here/web/node_modules/.zv-lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s "$here/web/package-lock.json" "$stamp"; then
    echo "[install] npm packages for web/"
    (cd "$here/web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi
