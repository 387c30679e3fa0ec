#!/usr/bin/env bash
# Lays out every tracked C and C++ file by .clang-format, and the page's TypeScript and
# CSS by Prettier (web/.prettierrc.json; web/.prettierignore names what it leaves
# alone). With --check nothing is changed: the files that would change are listed and
# the exit code is 1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
tracked() {
  local f
  while IFS= read -r f; do [[ -f $f ]] && printf '%s\n' "$f"; done < <(git ls-files -- "$@" | sort -u)
}
mapfile -t existing < <(tracked '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
# Relative to web/, where Prettier finds its settings and its list of files to leave.
mapfile -t page < <(tracked 'web/*.ts' 'web/src/*.ts' 'web/src/*.tsx' 'web/src/*.css' 'web/tests/unit/*.ts' \
  'web/tests/unit/*.tsx' | sed 's#^web/##')
prettier=$here/web/node_modules/.bin/prettier
if ((${#page[@]})) && [[ ! -x $prettier ]]; then
  echo "Prettier is not installed in web/node_modules (tools/install.sh installs it)"
  exit 2
fi
if [[ ${1:-} == --check ]]; then
  unformatted=()
  if ((${#existing[@]})); then
    # One run over every file; each place it would change is one warning naming its file.
    report=$(clang-format --style=file --dry-run "${existing[@]}" 2>&1) || { echo "$report"; exit 2; }
    mapfile -t unformatted < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' \
      <<<"$report" | sort -u)
  fi
  if ((${#page[@]})); then
    # --list-different names each file it would change and exits 1 for them; 2 is its own failure.
    set +e
    listed=$(cd web && "$prettier" --list-different "${page[@]}")
    rc=$?
    set -e
    ((rc <= 1)) || { echo "$listed"; exit 2; }
    while IFS= read -r f; do [[ -n $f ]] && unformatted+=("web/$f"); done <<<"$listed"
  fi
  if ((${#unformatted[@]})); then
    printf 'not formatted: %s\n' "${unformatted[@]}"
    echo "run tools/format.sh to lay them out"
    exit 1
  fi
  exit 0
fi
((${#existing[@]} == 0)) || clang-format --style=file -i "${existing[@]}"
((${#page[@]} == 0)) || (cd web && "$prettier" --log-level=warn --write "${page[@]}")
