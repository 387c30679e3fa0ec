#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$here"
if [[ ! -f build/$preset/CMakeCache.txt ]]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" --parallel "${ZV_JOBS:-$(nproc)}" "$@"
