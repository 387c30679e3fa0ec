#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$here"
# Configuring again is cheap and picks up module folders added since the last run.
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "${ZV_JOBS:-$(nproc)}" "$@"
