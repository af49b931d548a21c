#!/bin/sh
# Installs what the programs need, builds and installs them and the stand-in
# page (no tests: scripts/test.sh builds those), and starts the desktop
# application, which serves the page on 127.0.0.1:9550 and shows it, next to
# the stand-in bonding service on 127.0.0.1:9330 that takes commands typed in
# this terminal (scripts/start.sh says whom the application runs as and
# where). Ctrl-C ends both. --gtk3 starts braidnet_ui_gtk3 instead of
# braidnet_ui.
set -eu
cd "$(dirname "$0")/.."
name=braidnet_ui
for arg in "$@"; do
  case "$arg" in
    --gtk3) name=braidnet_ui_gtk3 ;;
    *) echo "usage: run.sh [--gtk3]" >&2; exit 2 ;;
  esac
done
# While another run (or another program) holds the stand-in's port, one
# line says so before anything is installed, configured, built or installed
# over the programs of the run going on.
. scripts/standinport.sh
port_free_or_end
# Where this can't be built, the start command is offered instead only when
# what it starts is built and installed.
start=""
[ -x build/standins/service/braidnet_standin_service ] && [ -x "/usr/share/zuzazuzeza/$name" ] &&
  start="sh scripts/start.sh${*:+ $*}"
# This command, for the lines that say what to do when it can't go on.
command="sh scripts/run.sh${*:+ $*}"
INSTALL_COMMAND="$command" sh scripts/install-deps.sh run
BUILD_COMMAND="$command" START_HINT="$start" sh scripts/build.sh build run
exec sh scripts/start.sh "$@" build
