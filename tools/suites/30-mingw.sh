#!/usr/bin/env bash
# Windows cross build: compiles the portable core, the Windows adapters and their
# tests with mingw-w64 (one check), then runs every test program under wine, each
# GoogleTest case one check. The wine prefix is private to this build and its wineserver is
# stopped afterwards.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
passed=0 failed=0 skipped=0

if tools/build.sh mingw; then
  passed=$((passed + 1))
else
  echo "[mingw] the cross build failed"
  zv_suite_line mingw 0 1 0
  exit 1
fi

prefix=$PWD/build/mingw/wineprefix
# The test programs of the current tree, as the build knows them: a program left in the
# build folder by an earlier tree (a test since moved or removed) is not run.
mapfile -t programs < <(ninja -C build/mingw -t targets all | grep -oE '^tests/[^:]*_tests?\.exe' | sort -u |
  sed 's#^#build/mingw/#')

if ! zv_wine_start "$prefix"; then
  echo "[mingw] wine cannot start here; the Windows test programs are not run"
  # One per program: its cases are known only by running it.
  skipped=$((skipped + ${#programs[@]}))
else
  trap 'zv_wine_stop "$prefix"' EXIT
  for exe in "${programs[@]}"; do
    echo "[mingw] wine $exe"
    # The report beside the program, named relative to it, so wine needs no path mapping;
    # one left by an earlier run is removed first so it cannot stand in for this one.
    report=$(basename "$exe" .exe).xml
    rm -f "$(dirname "$exe")/$report"
    (cd "$(dirname "$exe")" && zv_wine "$prefix" 600 "$(basename "$exe")" --gtest_brief=1 --gtest_output="xml:$report")
    rc=$?
    ((rc == 0)) || echo "[mingw] $exe failed under wine (exit $rc)"
    zv_add_gtest_report mingw "$(dirname "$exe")/$report" "$rc"
  done
fi

zv_suite_line mingw "$passed" "$failed" "$skipped"
((failed == 0))
