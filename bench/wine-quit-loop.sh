#!/usr/bin/env bash
# zorvelin.exe under wine quit from its tray menu with the engine running, again and
# again, in the wine-program suite's private prefix, display and sound server: every
# quit must end with 0 (a crash at the very end of the process shows as another code).
# Not a test of the suite: it prints the figure ("FIGURE N tray quits ...").
#   bench/wine-quit-loop.sh [ROUNDS]   (default 40)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
rounds=${1:-40}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/wine-quit-loop.sh [rounds]" >&2; exit 2; }
ZV_WINE_QUIT_LOOP=$rounds exec bash tools/suites/33-wine-program.sh
