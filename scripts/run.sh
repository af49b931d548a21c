#!/bin/sh
# Installs what the project needs, builds and installs it, and starts the
# desktop application (inside a virtual display when there is none).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh build
ui=/usr/share/zuzazuzeza/braidnet_ui
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$ui" </dev/null
fi
exec "$ui" </dev/null
