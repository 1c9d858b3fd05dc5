#!/usr/bin/env bash
# Writes a PNG of each page and dialog of the interface to docs/screenshots (or the folder given),
# from the real window on a demo database, under a virtual screen of ORSANEL_SCREEN_SIZE
# (WIDTHxHEIGHT, 1366x768 unless set), where the window opens as the program places it. A second
# argument WIDTHxHEIGHT gives the window that size instead.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$here/docs/screenshots}"
build="${ORSANEL_SCREENSHOT_BUILD:-$here/build/release}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DORSANEL_TESTS=OFF >/dev/null
export ORSANEL_BUNDLE_DIR="$build"
screen="${ORSANEL_SCREEN_SIZE:-1366x768}"
exec xvfb-run -a -s "-screen 0 ${screen}x24" "$build/tools/orsanel_screenshots" "$out" "${@:2}"
