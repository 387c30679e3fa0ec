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
# Configured only when the folder has no configuration of ours yet or the presets
# changed since: the build itself configures again when a CMakeLists.txt changes, and
# its globs find module folders added since. (CMake leaves its cache untouched when
# nothing changed, so the stamp is our own.)
binary=build/$preset
stamp=$binary/.zv-configured
configure=""
[[ -f $binary/build.ninja && -f $stamp ]] || configure=1
for presets in CMakePresets.json CMakeUserPresets.json; do
  [[ -f $presets && $presets -nt $stamp ]] && configure=1
done
if [[ -n $configure ]]; then
  cmake --preset "$preset" >/dev/null
  touch "$stamp"
fi
cmake --build --preset "$preset" --parallel "${ZV_JOBS:-$(nproc)}" "$@"
