# Windows cross build: compiles the portable core and its tests with mingw-w64
# (one check), then runs every test program under wine, each .exe one check. The
# wine prefix is private to this build and its wineserver is stopped afterwards.
set -uo pipefail
cd "$(dirname "$0")/../.."
passed=0 failed=0 skipped=0

if tools/build.sh mingw; then
  passed=$((passed + 1))
else
  echo "[mingw] the cross build failed"
  echo "SUITE mingw passed=0 failed=1 skipped=0"
  exit 1
fi

wine=/usr/lib/wine/wine64
prefix=$PWD/build/mingw/wineprefix
# Tests whose expectations are still the Linux behaviour (POSIX error texts, O_APPEND
# semantics) are compiled here but run under wine only with the Windows adapters' work.
not_yet_under_wine='app_shell_test.exe|engine_test.exe'
mapfile -t programs < <(find build/mingw/tests \( -name "*_test.exe" -o -name "*_tests.exe" \) | sort |
  grep -Ev "/($not_yet_under_wine)\$")
stop_wineserver() { WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; }

if [[ ! -x $wine ]] || ! mkdir -p "$prefix" ||
   ! WINEPREFIX=$prefix WINEDEBUG=-all timeout 120 "$wine" cmd /c exit 0 >/dev/null 2>&1; then
  echo "[mingw] wine cannot start here; the Windows test programs are not run"
  skipped=${#programs[@]}
else
  trap stop_wineserver EXIT
  for exe in "${programs[@]}"; do
    echo "[mingw] wine $exe"
    if (cd "$(dirname "$exe")" && WINEPREFIX=$prefix WINEDEBUG=-all timeout 600 "$wine" "$(basename "$exe")" --gtest_brief=1); then
      passed=$((passed + 1))
    else
      echo "[mingw] $exe failed under wine"
      failed=$((failed + 1))
    fi
  done
fi

echo "SUITE mingw passed=$passed failed=$failed skipped=$skipped"
((failed == 0))
