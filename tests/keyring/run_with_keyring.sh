#!/bin/sh
# Runs one test program against a real Secret Service, headless: a private D-Bus session bus
# with an unlocked gnome-keyring, both in a temporary home folder that is removed afterwards.
# No display is used, so nothing can prompt. Usage: run_with_keyring.sh TEST_PROGRAM [ARGS...]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 TEST_PROGRAM [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_with_keyring: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orsanel-keyring-XXXXXX")
trap 'rm -rf "$work" 2>/dev/null || true' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export ORSANEL_KEYRING_SESSION=1
# The password of a throw-away keyring that lives only in $work.
export PW="orsanel-test-keyring"
export TEST="$1"
shift

dbus-run-session -- sh -c '
  printf %s "$PW" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$XDG_RUNTIME_DIR/keyring.log" || {
    echo "run_with_keyring: gnome-keyring-daemon did not start:" >&2
    cat "$XDG_RUNTIME_DIR/keyring.log" >&2
    exit 1
  }
  # The daemon leaves with the bus; stop it first all the same, so that nothing outlives the test.
  keyring_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      sed -n "s/.*uint32 \([0-9][0-9]*\).*/\1/p")
  status=0
  "$TEST" "$@" || status=$?
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  exit $status
' run_with_keyring "$@"
