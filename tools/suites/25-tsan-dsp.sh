# The sample ring under the sanitizers: its two-thread stress test (and the rest of its
# table) under ThreadSanitizer, and the release orders under the address sanitizer.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=${ZV_JOBS:-3}
passed=0 failed=0 skipped=0
count() { tr '\n\t' '  ' <"$1" | grep -o '<testsuite [^>]*>' | head -n 1 | grep -o " $2=\"[0-9]*\"" | grep -o '[0-9]*'; }
for preset in tsan asan; do
  dir=$root/build/$preset
  xml=$dir/ctest-ring-$preset.xml
  rm -f "$xml"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --parallel "$jobs" --target sample_ring_test; then
    (cd "$dir" && ctest --output-on-failure --output-junit "$xml" -R '^(SampleRing|BothOrders/SampleRingRelease)')
    if [[ -f $xml ]]; then
      t=$(count "$xml" tests) f=$(count "$xml" failures) s=$(count "$xml" skipped)
      passed=$((passed + t - f - s)); failed=$((failed + f)); skipped=$((skipped + s))
    else
      failed=$((failed + 1))
    fi
  else
    echo "[tsan-dsp] $preset build failed" >&2
    failed=$((failed + 1))
  fi
done
echo "SUITE tsan-dsp passed=$passed failed=$failed skipped=$skipped"
((failed == 0))
