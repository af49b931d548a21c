#!/bin/sh
# Installs what the project needs, builds it, and runs every test headless:
# the thread kit's, the service client's, the state managers', the
# notifications' and the message feed's tests under the thread sanitizer, the
# service client's and the message-handler proxy's under the address and leak
# sanitizers, the window, bridge, dialog, tray and notification tests under
# the address sanitizer, the end-to-end tests under the address and leak
# sanitizers, then the whole suite with CTest inside a virtual display
# and a private session bus.
set -eu
cd "$(dirname "$0")/.."
# Every session bus of the tests starts on demand only the tests' own
# services, never a desktop's (a notification daemon would take the name
# of the tests' stand-in).
test_bus="$(pwd)/tests/bus/session.conf"
sh scripts/install-deps.sh test
BUILD_COMMAND="sh scripts/test.sh" sh scripts/build.sh build
status=0

sdk_tests="sdk_unittests sdk_networkcalls_unittests sdk_sharingcalls_unittests sdk_connection_unittests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAIDNET_SANITIZE=thread >/dev/null
cmake --build build-tsan --target rtc_base_unittests $sdk_tests statefollowing_unittests
cmake --build build-tsan --target notification_unittests braidnetnotifications_unittests \
  sharingmanager_unittests messagingmanager_unittests slowdaemon_unittests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/rtc_base/rtc_base_unittests || status=1
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/desktopui/statefollowing_unittests || status=1
# The notification and message feed tests talk D-Bus through GLib's own
# threads, which are not built with the sanitizer.
glib_tsan="halt_on_error=1 suppressions=$(pwd)/tests/tsan-glib.supp"
TSAN_OPTIONS="$glib_tsan" build-tsan/tests/notification/notification_unittests || status=1
for test in braidnetnotifications_unittests sharingmanager_unittests slowdaemon_unittests; do
  TSAN_OPTIONS="$glib_tsan" "build-tsan/tests/desktopui/$test" || status=1
done
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file="$test_bus" -- \
  env G_SLICE=always-malloc TSAN_OPTIONS="$glib_tsan" \
  build-tsan/tests/desktopui/messagingmanager_unittests || status=1
for test in $sdk_tests; do
  TSAN_OPTIONS="halt_on_error=1" "build-tsan/tests/sdk/$test" || status=1
done
# The keyring scheme: threads of a new process making their first key pair.
cmake --build build-tsan --target keyring_unittests
TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/app/keyring_unittests || status=1

# The window, page bridge, dialog, tray and notification tests under the
# address sanitizer as well, each test in a process of its own as CTest runs
# them, so that a window or callback used after its end fails them. GTK and
# WebKit keep memory until the process ends: leaks are not checked there.
ui_asan_tests="webview_gtk4_unittests webview_gtk4_bridgetests tray_unittests notification_unittests"
ui_asan_names='^(gtk3[.])?(GtkWebkitWindowTest|MessageDialogTest|PageBridgeTest|IconSplitTest|MenuTest|TrayTest|NotificationManager[A-Za-z]*Test)[.]'
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAIDNET_SANITIZE=address >/dev/null
if grep -q '^BRAIDNET_BUILD_GTK3:BOOL=ON' build-asan/CMakeCache.txt; then
  ui_asan_tests="$ui_asan_tests webview_gtk3_unittests webview_gtk3_bridgetests"
fi
cmake --build build-asan --target $sdk_tests $ui_asan_tests desktopui_unittests
for test in $sdk_tests; do
  "build-asan/tests/sdk/$test" || status=1
done
# A message handler left behind when its thread has ended is a leak.
build-asan/tests/desktopui/desktopui_unittests --gtest_filter='ThreadedMessageHandlerProxyTest.*' ||
  status=1
# Half as many at once as processors: each runs WebKit's processes too.
asan_jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
ASAN_OPTIONS="detect_leaks=0" xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session --config-file="$test_bus" -- \
  ctest --test-dir build-asan --output-on-failure -j "$asan_jobs" -R "$ui_asan_names" || status=1
# The end-to-end tests of the installed programs once more, sanitized, with
# leak checks on: a leak in the project's code fails them. What the
# libraries keep until the end is suppressed (tests/lsan.supp); GTK 3's
# accessibility bridge, whose leak shows nothing but GLib's allocator, is
# not loaded. Every sanitizer report of every process, those whose output a
# test throws away and those of the users the tests make included, goes to
# a file of its own there, and any such file fails the run. The plain build
# is installed again afterwards.
cmake --build build-asan --target braidnet_ui braidnet_ui_gtk3 braidnet_updater \
  braidnet_standin_service
sanitizer_reports=$(mktemp -d)
chmod 1777 "$sanitizer_reports"
ASAN_OPTIONS="detect_leaks=1:log_path=$sanitizer_reports/report" \
  LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0" NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file="$test_bus" -- \
  ctest --test-dir build-asan -L e2e -j "$(nproc)" --output-on-failure || status=1
for report in "$sanitizer_reports"/report.*; do
  [ -f "$report" ] || continue
  echo "--- sanitizer report of an end-to-end run: $report"
  cat "$report"
  status=1
done
rm -rf "$sanitizer_reports"
cmake --install build >/dev/null

xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file="$test_bus" -- \
  ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
exit $status
