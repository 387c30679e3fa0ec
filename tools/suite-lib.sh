# Helpers for suite scripts (sourced, not run: it has no .sh suite name of its own).

# zv_ctest_suite NAME BUILD_DIR [ctest args...]: runs ctest and prints the SUITE line.
zv_ctest_suite() {
  local name=$1 dir
  dir=$(cd "$2" && pwd)
  shift 2
  local xml=$dir/ctest-$name.xml
  rm -f "$xml"
  (cd "$dir" && ctest --output-on-failure --output-junit "$xml" -j "${ZV_JOBS:-$(nproc)}" "$@")
  local rc=$?
  if [[ -f $xml ]]; then
    python3 - "$name" "$xml" <<'PY'
import sys, xml.etree.ElementTree as ET
name, path = sys.argv[1], sys.argv[2]
suite = ET.parse(path).getroot()
t, f, s = (int(suite.get(k, "0")) for k in ("tests", "failures", "skipped"))
print(f"SUITE {name} passed={t - f - s} failed={f} skipped={s}")
PY
  else
    echo "SUITE $name passed=0 failed=1 skipped=0"
  fi
  return $rc
}
