# Fuzzes the strict JSON reader and the record decoders for a fixed short time
# (libFuzzer with address and undefined-behaviour sanitizers), from a seed corpus.
set -uo pipefail
cd "$(dirname "$0")/../.."
out=build/fuzz
seconds=${ZV_FUZZ_SECONDS:-20}
mkdir -p "$out/corpus"
fail() { echo "[fuzz] $1"; echo "SUITE fuzz passed=0 failed=1 skipped=0"; exit 1; }
command -v clang++ >/dev/null || fail "clang++ is missing (tools/deps/records.apt)"

# The reader needs only these parts of base besides its headers.
sources=(fuzz/records/reader_fuzz.cpp src/records/*.cpp
         src/base/os_error_common.cpp src/base/os_error_posix.cpp src/base/path_display.cpp src/base/utf.cpp)
binary=$out/reader_fuzz
stale=0
[[ -x $binary ]] || stale=1
for f in "${sources[@]}" src/records/*.h src/base/*.h; do
  [[ $f -nt $binary ]] && stale=1
done
if ((stale)); then
  echo "[fuzz] building $binary"
  clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${sources[@]}" -o "$binary" || fail "build failed"
fi

# New inputs go to the work corpus; the seeds in the tree stay as they are.
if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" fuzz/records/corpus >"$out/fuzz.log" 2>&1; then
  tail -n 40 "$out/fuzz.log"
  fail "the fuzzer found a fault (see $out/fuzz.log and the artifact in $out/)"
fi
grep -E '^stat::number_of_executed_units' "$out/fuzz.log" || true
echo "SUITE fuzz passed=1 failed=0 skipped=0"
