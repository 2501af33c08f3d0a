#!/bin/sh
# Installs what Sorvanta needs to build, run and test on Debian 12. Runs apt-get as root
# (through sudo when not root); does nothing when everything is there already.
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
  libgl-dev libsqlite3-dev sqlite3 libbenchmark-dev xvfb xauth fonts-wqy-microhei
  iproute2 util-linux libglib2.0-bin libcap2-bin xdg-utils dbus-daemon python3-dbus python3-gi"
# For the desktop: X11 itself, Qt's own Chinese texts, and the X server tools and tray host
# of the desktop tests.
PACKAGES="$PACKAGES libxcb1-dev libxml2-dev qt6-translations-l10n x11-utils xdotool trayer"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
