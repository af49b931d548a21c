#!/bin/sh
# Configures and builds the project into ./build (or $1) and installs the
# programs and page into their installed paths.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
cmake --install "$build" >/dev/null
