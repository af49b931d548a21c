#!/bin/sh
# Installs what the project needs, builds it, and runs every test headless:
# CTest inside a virtual display and a private session bus, then the thread
# kit's and the service client's tests again under the thread sanitizer.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
sh scripts/build.sh build
jobs=$(nproc)
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -j "$jobs" || status=1

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAIDNET_SANITIZE=thread >/dev/null
cmake --build build-tsan --target rtc_base_unittests sdk_unittests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/rtc_base/rtc_base_unittests || status=1
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/sdk/sdk_unittests || status=1
exit $status
