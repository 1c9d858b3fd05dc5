#!/usr/bin/env bash
# Installs what is needed, builds in Release and starts the program.
# Extra arguments go to the program (for example --run-scheduled).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DORSANEL_TESTS=OFF
program="$here/build/release/orsanel"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --run-scheduled "* ]]; then
  # No screen here: give the window a virtual one (ORSANEL_SCREEN_SIZE, WIDTHxHEIGHT).
  exec xvfb-run -a -s "-screen 0 ${ORSANEL_SCREEN_SIZE:-1280x800}x24" "$program" "$@"
fi
exec "$program" "$@"
