#!/usr/bin/env bash
# Walks the real window with the keyboard alone and reads it through AT-SPI, as a screen reader
# does: under a virtual screen, on a D-Bus session of its own, against the fake registry, with its
# data in a temporary folder. Prints each check and ends with the count of failed ones.
#   run.sh [BUILD_DIR]     (default build/release; built here if missing)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build/release}"
"$here/scripts/install-deps.sh"
need=()
for pkg in xdotool dbus-x11 at-spi2-core gir1.2-atspi-2.0 python3-pyatspi imagemagick; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
if [ ! -x "$build/orsanel" ] || [ ! -x "$build/tools/fake_registry" ]; then
  "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DORSANEL_TESTS=OFF >/dev/null
fi
exec dbus-run-session -- python3 "$here/tools/keyboard_walk/keyboard_walk.py" --build "$build" \
  --screenshots "${ORSANEL_WALK_SHOTS:-$build/keyboard_walk}"
