#!/bin/sh
# Configures and builds the project into ./build (or $1) and installs the
# programs and page into their installed paths. With "run" as $2 only the
# installed programs and the stand-in service are built: a new tree is then
# configured without the tests and benchmarks (so GoogleTest and Google
# Benchmark need not be installed), and a tree that has them keeps them.
# Otherwise everything is built, tests and benchmarks included.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
what="${2:-all}"
case "$what" in
  run)
    options=""
    [ -f "$build/CMakeCache.txt" ] || options="-DBRAIDNET_BUILD_TESTS=OFF"
    target="--target braidnet_programs"
    ;;
  all) options="-DBRAIDNET_BUILD_TESTS=ON" target="" ;;
  *) echo "usage: build.sh [DIR] [run|all]" >&2; exit 2 ;;
esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options >/dev/null
cmake --build "$build" $target
cmake --install "$build" >/dev/null
