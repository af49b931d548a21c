#!/bin/sh
# Configures and builds the project into ./build (or $1) and installs the
# programs and page into their installed paths. With "run" as $2 only the
# installed programs and the stand-in service are built: a new tree is then
# configured without the tests and benchmarks (so GoogleTest and Google
# Benchmark need not be installed), and a tree that has them keeps them
# while GoogleTest is installed. Otherwise everything is built, tests and
# benchmarks included, which needs the tests' packages.
# BUILD_COMMAND and START_HINT name the caller's command and the way to start
# what is built, for the line that says what to do when the caller can't
# write the tree or the install folders.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
what="${2:-all}"
# Whether GoogleTest, which the tests are built with, is installed (the
# test command installs it; the run command does not).
test_packages() {
  [ -f /usr/include/gtest/gtest.h ] && [ -f /usr/include/gmock/gmock.h ]
}
case "$what" in
  run)
    # The tests stay off unless their packages are installed: a tree that
    # has them keeps them, and one configured with them before they went
    # (or by a build command that failed for want of them) is not left
    # failing in CMake.
    options=""
    { [ -f "$build/CMakeCache.txt" ] && test_packages; } || options="-DBRAIDNET_BUILD_TESTS=OFF"
    target="--target braidnet_programs"
    ;;
  all)
    # Without GoogleTest, CMake would fail with a page of errors and leave a
    # tree configured for the tests: one line says what to do instead.
    if ! test_packages; then
      echo "build: GoogleTest, which the tests need, is not installed: install the tests'" \
        "packages with sudo sh scripts/install-deps.sh test (the run command, sudo sh" \
        "scripts/run.sh, builds the programs without them)" >&2
      exit 1
    fi
    options="-DBRAIDNET_BUILD_TESTS=ON" target=""
    ;;
  *) echo "usage: build.sh [DIR] [run|all]" >&2; exit 2 ;;
esac
# A tree or install folder the caller can't write (the tree of a run through
# sudo, typed again without it) would fail in CMake with a page of errors:
# one line says so and what to do instead.
blocked=$(sh scripts/unwritable.sh "$build") || exit 1
if [ -n "$blocked" ]; then
  hint="run it as root: sudo ${BUILD_COMMAND:-sh scripts/build.sh $*}"
  [ -n "${START_HINT:-}" ] && hint="$hint; or start what is built: $START_HINT"
  echo "build: $(id -un) can't write $blocked ($(stat -c %U "$blocked")'s); $hint" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $options >/dev/null
cmake --build "$build" $target
cmake --install "$build" >/dev/null
