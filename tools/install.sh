#!/usr/bin/env bash
# Installs what the build and the tests need, once. Quiet when everything is there.
# Debian packages are listed one a line in tools/deps/*.apt (one file per area);
# the page's npm packages come from web/package-lock.json.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(cat "$here"/tools/deps/*.apt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
# One query for all of them: each package dpkg knows gives a line "name status" (one per
# architecture installed); one it does not know gives none.
declare -A installed=()
while read -r name status; do
  if [[ $status == ii* ]]; then installed[${name%%:*}]=1; fi
done < <(dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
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
