#!/bin/sh
# Installs the Debian 12 packages the project needs: with "run" (the
# default) what building, installing and running the programs, the stand-in
# service and the stand-in page need (a virtual display and the screenshot
# tools of a run without one included); with "test" also what building and
# running the tests and benchmarks needs. INSTALL_COMMAND names the caller's
# command, for the line that says how to install what is missing when the
# caller is not root.
set -eu
export DEBIAN_FRONTEND=noninteractive
what="${1:-run}"
PKGS="build-essential cmake ninja-build pkg-config
 libgtk-4-dev libwebkitgtk-6.0-dev libgtk-3-dev libwebkit2gtk-4.0-dev
 libx11-dev libnotify-dev libwebsockets-dev libjsoncpp-dev libcjson-dev
 libcurl4-openssl-dev ca-certificates zlib1g-dev libssl-dev libkeyutils1
 dbus at-spi2-core librsvg2-common xvfb imagemagick xdotool
 desktop-file-utils xdg-utils gtk-update-icon-cache hicolor-icon-theme"
TEST_PKGS="git openssl keyutils libgtest-dev libgmock-dev libbenchmark-dev
 xauth dbus-x11 python3 python3-gi python3-dbus python3-dbusmock python3-websockets
 python3-cryptography curl libglib2.0-bin iproute2 openbox x11-utils procps gir1.2-gtk-4.0
 haskell-gtk-sni-tray-utils sudo tmux"
case "$what" in
  run) ;;
  test) PKGS="$PKGS $TEST_PKGS" ;;
  *) echo "usage: install-deps.sh [run|test]" >&2; exit 2 ;;
esac
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: packages missing:$missing; install them as root: sudo ${INSTALL_COMMAND:-sh scripts/install-deps.sh $what}" >&2
    exit 1
  fi
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
