# Windows cross build: compiles the portable core and its tests with mingw-w64
# (one check), then runs the base tests under wine, each .exe one check. The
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
mapfile -t programs < <(find build/mingw/tests/base -maxdepth 1 -name '*.exe' | sort)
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
