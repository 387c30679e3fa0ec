#!/usr/bin/env bash
# Lays out every tracked C and C++ file by .clang-format. With --check nothing is
# changed: the files that would change are listed and the exit code is 1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
existing=()
for f in "${files[@]}"; do [[ -f $f ]] && existing+=("$f"); done
((${#existing[@]})) || exit 0
if [[ ${1:-} == --check ]]; then
  # One run over every file; each place it would change is one warning naming its file.
  report=$(clang-format --style=file --dry-run "${existing[@]}" 2>&1) || { echo "$report"; exit 2; }
  mapfile -t unformatted < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' \
    <<<"$report" | sort -u)
  if ((${#unformatted[@]})); then
    printf 'not formatted: %s\n' "${unformatted[@]}"
    echo "run tools/format.sh to lay them out"
    exit 1
  fi
  exit 0
fi
clang-format --style=file -i "${existing[@]}"
