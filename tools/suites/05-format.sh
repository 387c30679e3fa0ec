# The layout of the tracked C and C++ files by .clang-format: one check, failed when
# clang-format would change any of them (tools/format.sh lays them out).
set -uo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang-format >/dev/null; then
  echo "[format] clang-format is not installed (tools/deps/base.apt)"
  echo "SUITE format passed=0 failed=1 skipped=0"
  exit 1
fi
if tools/format.sh --check; then
  echo "SUITE format passed=1 failed=0 skipped=0"
else
  echo "SUITE format passed=0 failed=1 skipped=0"
  exit 1
fi
