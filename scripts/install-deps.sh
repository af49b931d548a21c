#!/bin/sh
# Installs every Debian 12 package needed to build, run and test the desktop app.
set -eu
export DEBIAN_FRONTEND=noninteractive
PKGS="build-essential cmake ninja-build pkg-config git
 libgtk-4-dev libwebkitgtk-6.0-dev libgtk-3-dev libwebkit2gtk-4.0-dev
 libnotify-dev libwebsockets-dev libjsoncpp-dev libcjson-dev
 libcurl4-openssl-dev ca-certificates zlib1g-dev libssl-dev openssl libkeyutils1 keyutils
 libgtest-dev libgmock-dev libbenchmark-dev
 xvfb xauth dbus dbus-x11 at-spi2-core
 python3 python3-gi python3-dbus python3-dbusmock python3-websockets python3-cryptography
 curl imagemagick xdotool libglib2.0-bin iproute2 openbox x11-utils procps
 desktop-file-utils xdg-utils gtk-update-icon-cache hicolor-icon-theme gir1.2-gtk-4.0
 haskell-gtk-sni-tray-utils"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
