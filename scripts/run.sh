#!/bin/sh
# Installs what the project needs, builds and installs the programs and the
# stand-in page, and starts the desktop application, which serves the page on
# 127.0.0.1:9550 and shows it, next to the stand-in bonding service on
# 127.0.0.1:9330 that takes commands typed in this terminal (scripts/start.sh
# says whom the application runs as and where). Ctrl-C ends both.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh build
exec sh scripts/start.sh build
