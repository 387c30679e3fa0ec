#!/usr/bin/env bash
# The page's unit tests: Vitest on jsdom, counted from its JSON report.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
cd web || exit 1
report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx --no-install vitest run --reporter=default --reporter=json --outputFile.json="$report"
rc=$?
if [[ -s $report ]] && read -r p f s < <(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const skipped = r.numPendingTests + r.numTodoTests;
    // A file that fails to load runs no tests but still counts as a failure.
    const broken = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
    console.log(r.numPassedTests, r.numFailedTests + broken, skipped);
  ' "$report"); then
  zv_suite_line web-unit "$p" "$f" "$s"
else
  zv_suite_line web-unit 0 1 0
fi
exit $rc
