#!/usr/bin/env bash
# The layout of the tracked C and C++ files by .clang-format and of the page's
# TypeScript and CSS by Prettier: one check, failed when either would change any of
# them (tools/format.sh lays them out).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tools/suite-lib.sh
if ! command -v clang-format >/dev/null; then
  echo "[format] clang-format is not installed (tools/deps/base.apt)"
  zv_suite_line format 0 1 0
  exit 1
fi
if [[ ! -x web/node_modules/.bin/prettier ]]; then
  echo "[format] Prettier is not installed in web/node_modules (tools/install.sh)"
  zv_suite_line format 0 1 0
  exit 1
fi
if tools/format.sh --check; then
  zv_suite_line format 1 0 0
else
  zv_suite_line format 0 1 0
  exit 1
fi
