#!/usr/bin/env bash
# The lint: ESLint over the page's TypeScript, the injected bridge and the end-to-end
# harness, shellcheck over every shell script (./test, ./run, tools/, bench/, tests/)
# and pyflakes over every Python file; one result per file linted.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
passed=0 failed=0

# Run from the root of the tree, where the scripts' "source tools/..." lines resolve
# (.shellcheckrc holds the settings).
if command -v shellcheck >/dev/null; then
  mapfile -t scripts < <(git ls-files -- test run tools bench tests | while read -r f; do
    [[ $f == *.sh ]] || head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$' && echo "$f"
  done)
  for script in "${scripts[@]}"; do
    if shellcheck "$script"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
else
  echo "[web-lint] shellcheck is not installed (tools/deps/base.apt)"
  failed=$((failed + 1))
fi

if command -v pyflakes3 >/dev/null; then
  mapfile -t pyfiles < <(git ls-files -- '*.py')
  for py in "${pyfiles[@]}"; do
    if pyflakes3 "$py"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
else
  echo "[web-lint] pyflakes3 is not installed (tools/deps/base.apt)"
  failed=$((failed + 1))
fi

cd web || exit 1
report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx --no-install eslint --format json --output-file "$report" .
rc=$?
# Printed again in the readable form when something was found.
((rc == 0)) || npx --no-install eslint .
if [[ -s $report ]] && read -r p f < <(node -e '
    const files = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const failed = files.filter((f) => f.errorCount + f.warningCount > 0).length;
    console.log(files.length - failed, failed);
  ' "$report"); then
  passed=$((passed + p)); failed=$((failed + f))
else
  failed=$((failed + 1))
fi
zv_suite_line web-lint "$passed" "$failed" 0
((rc == 0 && failed == 0))
