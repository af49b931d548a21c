#!/bin/sh
# Installs what the project needs, builds it, and runs every test headless:
# the thread kit's, the service client's, the state managers', the
# notifications' and the message feed's tests under the thread sanitizer, the
# service client's and the message-handler proxy's under the address and leak
# sanitizers, the window, bridge, dialog, tray and notification tests under
# the address sanitizer, the end-to-end tests under the address and leak
# sanitizers, and the whole suite with CTest on a virtual display and a
# private session bus. Once the three trees are built, the thread
# sanitizer's tests, the address sanitizer's and the whole suite run
# at the same time (each end-to-end test runs in namespaces of its own, with
# its own install, ports, display and bus); the output of each comes in one
# piece when it has ended, the whole suite's last.
# The three run in a process namespace of their own (end_together.sh):
# Ctrl-C, TERM or HUP on this script gives each of their processes TERM and
# a moment to clean up (a test removes the user it made), then ends what is
# left, and the stages' folders go.
set -eu
cd "$(dirname "$0")/.."
# Every session bus of the tests starts on demand only the tests' own
# services, never a desktop's (a notification daemon would take the name
# of the tests' stand-in).
test_bus="$(pwd)/tests/bus/session.conf"
sdk_tests="sdk_unittests sdk_networkcalls_unittests sdk_sharingcalls_unittests sdk_connection_unittests"
on_display="$(pwd)/tests/testing/on_display.sh"
# The window, page bridge, dialog, tray and notification tests under the
# address sanitizer as well, each test in a process of its own as CTest runs
# them, so that a window or callback used after its end fails them. GTK and
# WebKit keep memory until the process ends: leaks are not checked there.
ui_asan_tests="webview_gtk4_unittests webview_gtk4_bridgetests tray_unittests notification_unittests"
ui_asan_names='^(gtk3[.])?(GtkWebkitWindowTest|MessageDialogTest|PageBridgeTest|IconSplitTest|MenuTest|TrayTest|NotificationManager[A-Za-z]*Test)[.]'

tsan_stage() {
  status=0
  TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/rtc_base/rtc_base_unittests || status=1
  TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/desktopui/statefollowing_unittests || status=1
  # The notification and message feed tests talk D-Bus through GLib's own
  # threads, which are not built with the sanitizer.
  glib_tsan="halt_on_error=1 suppressions=$(pwd)/tests/tsan-glib.supp"
  TSAN_OPTIONS="$glib_tsan" build-tsan/tests/notification/notification_unittests || status=1
  for test in braidnetnotifications_unittests sharingmanager_unittests slowdaemon_unittests; do
    TSAN_OPTIONS="$glib_tsan" "build-tsan/tests/desktopui/$test" || status=1
  done
  sh "$on_display" "$test_bus" env G_SLICE=always-malloc TSAN_OPTIONS="$glib_tsan" \
    build-tsan/tests/desktopui/messagingmanager_unittests || status=1
  for test in $sdk_tests; do
    TSAN_OPTIONS="halt_on_error=1" "build-tsan/tests/sdk/$test" || status=1
  done
  # The keyring scheme: threads of a new process making their first key pair.
  TSAN_OPTIONS="halt_on_error=1" build-tsan/tests/app/keyring_unittests || status=1
  return $status
}

asan_stage() {
  status=0
  for test in $sdk_tests; do
    "build-asan/tests/sdk/$test" || status=1
  done
  # A message handler left behind when its thread has ended is a leak.
  build-asan/tests/desktopui/desktopui_unittests --gtest_filter='ThreadedMessageHandlerProxyTest.*' ||
    status=1
  # Half as many at once as processors: each runs WebKit's processes too.
  ASAN_OPTIONS="detect_leaks=0" sh "$on_display" "$test_bus" \
    ctest --test-dir build-asan --output-on-failure -j "$half" -R "$ui_asan_names" || status=1
  e2e_asan || status=1
  return $status
}

# The end-to-end tests of the installed programs once more, sanitized, with
# leak checks on: a leak in the project's code fails them. What the
# libraries keep until the end is suppressed (tests/lsan.supp); GTK 3's
# accessibility bridge, whose leak shows nothing but GLib's allocator, is
# not loaded. Every sanitizer report of every process goes to a file of its
# own in $reports, and any such file fails the run, except those that say
# only that the leak checker's tracer crashed: a test that failed with such
# reports alone has run once more (private_run.sh) and counts by that run.
# The application's libraries are loaded with the application module, so
# each thread keeps their thread-local blocks in its dynamic part: the
# sanitizer's own tracking of those blocks (through __tls_get_addr) records
# a block at a wrong address, and its leak checker crashes reading it
# ("Tracer caught signal 11"). Without that tracking the blocks are still
# searched, as heap blocks reached from the thread's own storage.
e2e_asan() {
  e2e_status=0
  ASAN_OPTIONS="detect_leaks=1:log_path=$reports/report:intercept_tls_get_addr=0" \
    LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0" NO_AT_BRIDGE=1 \
    ctest --test-dir build-asan -L e2e -j "$half" --output-on-failure || e2e_status=1
  for report in "$reports"/report.*; do
    [ -f "$report" ] || continue
    # Now and then the leak checker's own tracer crashes as a process ends
    # ("Tracer caught signal 11"): that process's leaks went unchecked, but
    # nothing was found in it. Shown, and not counted as a report.
    if tracer_failure_only "$report"; then
      echo "--- leak check not run (the sanitizer's tracer failed): $report"
      cat "$report"
      continue
    fi
    echo "--- sanitizer report of an end-to-end run: $report"
    cat "$report"
    e2e_status=1
  done
  return $e2e_status
}

half=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
# The whole suite leaves room for the sanitized tests beside it.
most=$(( $(nproc) * 3 / 4 > 0 ? $(nproc) * 3 / 4 : 1 ))
whole_suite() {
  sh "$on_display" "$test_bus" ctest --test-dir build --output-on-failure -j "$most"
}

# --stages STAGES REPORTS: the three stages at once, in the namespace made
# for them, each with its output and status in files in STAGES; the
# sanitizer reports of the end-to-end tests go to REPORTS.
if [ "${1:-}" = --stages ]; then
  stages="$2" reports="$3"
  . tests/testing/sanitizer_reports.sh
  # Runs stage $1 in the background, its output and status into files.
  start_stage() {
    ( if "$1" > "$stages/$1.txt" 2>&1; then echo 0; else echo 1; fi > "$stages/$1.status" ) &
  }
  start_stage tsan_stage
  start_stage asan_stage
  start_stage whole_suite
  wait
  exit 0
fi

sh scripts/install-deps.sh test
BUILD_COMMAND="sh scripts/test.sh" sh scripts/build.sh build
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAIDNET_SANITIZE=thread >/dev/null
cmake --build build-tsan --target rtc_base_unittests $sdk_tests statefollowing_unittests \
  notification_unittests braidnetnotifications_unittests sharingmanager_unittests \
  messagingmanager_unittests slowdaemon_unittests keyring_unittests
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRAIDNET_SANITIZE=address >/dev/null
if grep -q '^BRAIDNET_BUILD_GTK3:BOOL=ON' build-asan/CMakeCache.txt; then
  ui_asan_tests="$ui_asan_tests webview_gtk3_unittests webview_gtk3_bridgetests"
fi
cmake --build build-asan --target $sdk_tests $ui_asan_tests desktopui_unittests \
  braidnet_ui braidnet_ui_gtk3 braidnet_updater braidnet_standin_service

stages=$(mktemp -d)
# Every sanitizer report of every end-to-end process, those whose output a
# test throws away and those of the users the tests make included, goes to
# a file of its own here.
reports=$(mktemp -d /var/tmp/braidnet-sanitizer.XXXXXX)
chmod 1777 "$reports"
trap 'rm -rf "$stages" "$reports"' EXIT
# In a session of their own: Ctrl-C in a terminal reaches only this script,
# whose stop gives every process of the stages its moment to clean up (CTest
# would kill its tests at once on a SIGINT of its own).
setsid sh tests/testing/end_together.sh --grace 40 sh "$(pwd)/scripts/test.sh" --stages "$stages" "$reports" &
run=$!
stop() {
  # Nothing stops the stop: not another signal, nor a reader of the output
  # that has gone.
  trap '' HUP INT TERM PIPE
  echo "=== stopped: ending the stages" >&2
  kill -TERM "$run" 2>/dev/null
  wait "$run" || :
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
wait "$run" || :
# Stage $1 ended with status 0.
passed() { [ "$(cat "$stages/$1.status" 2>/dev/null)" = 0 ]; }
status=0
for stage in tsan_stage asan_stage whole_suite; do
  echo "=== $stage"
  cat "$stages/$stage.txt"
  passed "$stage" || { echo "=== $stage failed"; status=1; }
done
# The end of the output says what failed, whichever stage it was in: a
# reader that keeps only the tail sees it.
echo "=== summary"
for stage in tsan_stage asan_stage whole_suite; do
  if passed "$stage"; then
    echo "$stage: passed"
    continue
  fi
  echo "$stage: failed"
  grep -E '^\[  FAILED  \] [^0-9]|^[[:space:]]+[0-9]+ - .+ \(|^(WARNING|ERROR): [A-Za-z]+Sanitizer|^SUMMARY: [A-Za-z]+Sanitizer|^--- sanitizer report' \
    "$stages/$stage.txt" | head -n 40
done
exit $status
