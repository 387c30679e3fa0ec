# The page's lint: ESLint over its TypeScript, the injected bridge and the end-to-end
# harness, one result per file linted.
set -uo pipefail
cd "$(dirname "$0")/../.."
source tools/suite-lib.sh
cd web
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
  zv_suite_line web-lint "$p" "$f" 0
else
  zv_suite_line web-lint 0 1 0
fi
exit $rc
