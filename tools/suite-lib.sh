# Helpers for suite scripts (sourced, not run: it has no .sh suite name of its own).
# zv_ctest_suite NAME BUILD_DIR [ctest args...]: runs ctest and prints the SUITE line.
zv_ctest_suite() {
  local name=$1 dir=$2; shift 2
  local xml=$dir/ctest-$name.xml
  rm -f "$xml"
  (cd "$dir" && ctest --output-on-failure --output-junit "$xml" -j "${ZV_JOBS:-$(nproc)}" "$@")
  local rc=$?
  if [[ -f $xml ]]; then
    local head
    head=$(grep -o '<testsuite [^>]*>' "$xml" | head -n 1)
    local t f s
    t=$(grep -o ' tests="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
    f=$(grep -o ' failures="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
    s=$(grep -o ' skipped="[0-9]*"' <<<"$head" | grep -o '[0-9]*')
    echo "SUITE $name passed=$((t - f - s)) failed=$f skipped=$s"
  else
    echo "SUITE $name passed=0 failed=1 skipped=0"
  fi
  return $rc
}
