#!/usr/bin/env bash
# clang-tidy's bug-prone and performance checks (.clang-tidy) over the sources of
# src/ that the default build compiles, one result per file. The Windows adapters
# are built by the cross compiler only and are not read here.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
tools/build.sh default >/dev/null || { zv_suite_line tidy 0 1 0; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
python3 tools/tidy.py build/default | tee "$log" | grep -v '^ok '
rc=${PIPESTATUS[0]}
if read -r p f < <(sed -nE 's/^\[tidy\] ([0-9]+) clean, ([0-9]+) with findings$/\1 \2/p' "$log"); then
  zv_suite_line tidy "$p" "$f" 0
else
  zv_suite_line tidy 0 1 0
fi
exit "$rc"
