#!/usr/bin/env bash
# Configures and builds one CMake preset (default: "default").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$here"
# One object cache in the user's home for every checkout: paths are taken relative to
# the checkout, so a fresh clone in another folder (as CI makes) hits the same entries.
export CCACHE_BASEDIR=$here CCACHE_NOHASHDIR=1
: "${CCACHE_DIR:=$HOME/.cache/ccache}"
export CCACHE_DIR
# Suites run side by side may build the same preset: one build at a time in a build
# folder, and the later one finds the work done.
mkdir -p build
exec 9>"build/.$preset.lock"
flock 9
# Configuring again is cheap and picks up module folders added since the last run.
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "${ZV_JOBS:-$(nproc)}" "$@"
