#!/usr/bin/env bash
# Fuzzes each target for a bounded time (libFuzzer with the address and
# undefined-behaviour sanitizers) from its seed corpus in fuzz/<folder>/corpus/<name>:
# the JSON reader and record decoders, the equaliser's argument and curve file,
# addresses and redirect locations, response bodies as text, and config.txt with its
# Include line; fuzz/<folder>/<name>.dict, where there is one, gives the words to try.
# ZV_FUZZ_SECONDS (60 unless set) is shared evenly among the targets.
# One check per target; a failed one names the input it kept.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
out=build/fuzz
# name:folder of the target's sources and seeds
targets=(reader:records eq_payload:records url:http_support charset:http_support include:apo_integration)
total=${ZV_FUZZ_SECONDS:-60}
seconds=$((total / ${#targets[@]}))
((seconds > 0)) || seconds=1
fail() { echo "[fuzz] $1"; zv_suite_line fuzz 0 1 0; exit 1; }
command -v clang++ >/dev/null || fail "clang++ is missing (tools/deps/records.apt)"

binaries=()
for entry in "${targets[@]}"; do binaries+=("${entry%%:*}_fuzz"); done
tools/build.sh fuzz --target "${binaries[@]}" || fail "build failed"

passed=0 failed=0
for entry in "${targets[@]}"; do
  name=${entry%%:*} folder=${entry#*:}
  binary=$out/fuzz/${name}_fuzz log=$out/$name.log prefix=$out/$name-
  # New inputs go to the work corpus; the seeds in the tree stay as they are.
  mkdir -p "$out/corpus/$name"
  dict=()
  [[ -f fuzz/$folder/$name.dict ]] && dict=(-dict="fuzz/$folder/$name.dict")
  rm -f "$prefix"crash-* "$prefix"leak-* "$prefix"timeout-* "$prefix"oom-* "$prefix"slow-unit-*
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$prefix" -print_final_stats=1 "${dict[@]}" "$out/corpus/$name" "fuzz/$folder/corpus/$name" >"$log" 2>&1; then
    zv_check "$name" 1 ""
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/[$name] /" || true
  else
    tail -n 40 "$log"
    # The artifacts of earlier runs were removed above: what is there is this run's.
    artifact="(none kept)"
    for kept in "$prefix"*; do [[ -e $kept ]] && artifact=$kept; done
    zv_check "$name" 0 "the ${name}_fuzz target found a fault: input $artifact, log $log"
  fi
done
zv_suite_line fuzz "$passed" "$failed" 0
((failed == 0))
