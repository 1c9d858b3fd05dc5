#!/usr/bin/env bash
# Walks the real window with the keyboard alone and reads it through AT-SPI, as a screen reader
# does: under a virtual screen, on a D-Bus session of its own, against the fake registry, with its
# data in a temporary folder. Prints each check and ends with the count of failed ones.
#   run.sh [BUILD_DIR]     (default: build/release, built first; a folder given is used as built)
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
if [ $# -eq 0 ]; then
  "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DORSANEL_TESTS=OFF >/dev/null
fi
# A home of its own: the session's services (the keyring the window asks for) write there, never
# in the user's.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config"
chmod 700 "$home"
dbus-run-session -- /usr/bin/python3 "$here/tools/keyboard_walk/keyboard_walk.py" --build "$build" \
  --screenshots "${ORSANEL_WALK_SHOTS:-$build/keyboard_walk}"
