#!/usr/bin/env bash
# Prints the program's version from its one home, the project line of CMakeLists.txt,
# for the tests and tools outside the C++ build (which reads it from the generated
# zorvelin/version.h). The suites export it as ZV_APP_VERSION.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -nE 's/^project\(zorvelin VERSION ([0-9]+(\.[0-9]+)*)[ )].*/\1/p' "$here/CMakeLists.txt")
[[ -n $version ]] || { echo "tools/app-version.sh: no project version in CMakeLists.txt" >&2; exit 1; }
echo "$version"
