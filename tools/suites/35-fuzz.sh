#!/usr/bin/env bash
# Fuzzes the strict JSON reader and the record decoders for a fixed short time
# (libFuzzer with address and undefined-behaviour sanitizers), from a seed corpus.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
out=build/fuzz
seconds=${ZV_FUZZ_SECONDS:-20}
mkdir -p "$out/corpus"
fail() { echo "[fuzz] $1"; zv_suite_line fuzz 0 1 0; exit 1; }
command -v clang++ >/dev/null || fail "clang++ is missing (tools/deps/records.apt)"

tools/build.sh fuzz --target reader_fuzz || fail "build failed"
binary=build/fuzz/fuzz/reader_fuzz

# New inputs go to the work corpus; the seeds in the tree stay as they are.
if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" fuzz/records/corpus >"$out/fuzz.log" 2>&1; then
  tail -n 40 "$out/fuzz.log"
  fail "the fuzzer found a fault (see $out/fuzz.log and the artifact in $out/)"
fi
grep -E '^stat::number_of_executed_units' "$out/fuzz.log" || true
zv_suite_line fuzz 1 0 0
