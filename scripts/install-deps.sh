#!/usr/bin/env bash
# Installs every Debian package needed to build, run, test and benchmark Orsanel.
# Idempotent: when everything is already there, it asks no registry.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build pkg-config ccache
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n qtkeychain-qt6-dev libsecret-1-0
  libsqlite3-dev sqlite3 libcurl4-openssl-dev ca-certificates nlohmann-json3-dev
  libxlsxwriter-dev zlib1g-dev libspdlog-dev libfmt-dev libsimdjson-dev
  libcpp-httplib-dev libssl-dev libbrotli-dev libgtest-dev libgmock-dev
  xvfb xauth imagemagick fonts-dejavu-core poppler-utils python3 python3-openpyxl
  dbus dbus-user-session gnome-keyring libsecret-tools systemd
  clang libfuzzer-14-dev
  postgresql libpq-dev python3-icalendar
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
