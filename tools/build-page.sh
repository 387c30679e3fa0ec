#!/usr/bin/env bash
# Builds the page into web/dist when its sources changed since the last build,
# so the program embeds the real page rather than the shell tests' stand-in.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
web=$here/web
[[ -f $web/package.json ]] || exit 0
# Suites run side by side may both ask for the page: one build at a time.
mkdir -p "$here/build"
exec 9>"$here/build/.page.lock"
flock 9
stamp=$web/dist/index.html
# The page is made from the engine's settings table too: its build checks that
# web/src/engine/settings_rows.ts is that table's.
settings_table=$here/src/records/engine_settings.inc
if [[ -f $stamp ]] && ! [[ $settings_table -nt $stamp ]] && [[ -z $(find "$web" -path "$web/node_modules" -prune \
    -o -path "$web/dist" -prune -o -path "$web/tests" -prune -o -type f -newer "$stamp" -print -quit) ]]; then
  exit 0
fi
echo "[build] the page (web/dist)"
(cd "$web" && npm run --silent build >/dev/null)
