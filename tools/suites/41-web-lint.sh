# The page's lint: ESLint over its TypeScript, one result per file linted.
set -uo pipefail
cd "$(dirname "$0")/../../web"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
npx --no-install eslint --format json --output-file "$report" .
rc=$?
# Printed again in the readable form when something was found.
((rc == 0)) || npx --no-install eslint .
if [[ -s $report ]]; then
  node -e '
    const files = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const failed = files.filter((f) => f.errorCount + f.warningCount > 0).length;
    console.log(`SUITE web-lint passed=${files.length - failed} failed=${failed} skipped=0`);
  ' "$report"
else
  echo "SUITE web-lint passed=0 failed=1 skipped=0"
fi
exit $rc
