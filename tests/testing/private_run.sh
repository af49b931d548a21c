#!/bin/sh
# Usage: private_run.sh BUILD BUS_CONFIG COMMAND [ARGS...]
# Runs one end-to-end test in mount and process namespaces of its own, so
# that tests of the installed programs run side by side, also beside
# another run of the suite: the install paths hold a private install of the
# build tree BUILD, /dev/shm and /run/user are empty folders of its own,
# and a listing of processes shows only the test's. COMMAND runs through
# on_display.sh, which gives it its own loopback (ports 9330 and 9550 too),
# /tmp, virtual display and session bus (configuration BUS_CONFIG): the
# caller's can't be reached from here. A source or build tree under the
# machine's /tmp stays in reach (private_tmp.sh). When the test ends, or
# CTest kills it, everything it started ends with it; TERM, INT or HUP give
# its processes TERM and a moment to clean up first (end_together.sh), so
# that a test takes away what it added to the machine.
# With sanitizer reports asked for (ASAN_OPTIONS log_path), a test that
# fails while its only reports say that the leak checker's tracer crashed
# runs once more and counts by its second result.
# Mount points of install paths that don't exist yet are made (empty) on
# the machine; nothing is installed there.
set -eu
installed="/usr/share/zuzazuzeza /usr/share/braidnet /usr/share/applications /usr/share/icons/hicolor"
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  [ $# -ge 3 ] || { echo "usage: private_run.sh BUILD BUS_CONFIG COMMAND [ARGS...]" >&2; exit 2; }
  for path in $installed /run/user; do mkdir -p "$path"; done
  # The sanitizer reports of the test's processes carry its name after the
  # prefix they are given (log_path=DIR/report gives DIR/report.NAME.PID):
  # process ids alone say nothing once each test has its own.
  reports=""
  case "${ASAN_OPTIONS:-}" in
    *log_path=*)
      ASAN_OPTIONS=$(printf '%s' "$ASAN_OPTIONS" |
        sed "s|log_path=\([^:]*\)|log_path=\1.${BRAIDNET_E2E_NAME:-e2e}|")
      export ASAN_OPTIONS
      reports=$(printf '%s' "$ASAN_OPTIONS" | sed 's|.*log_path=\([^:]*\).*|\1|')
      ;;
  esac
  . "$here/sanitizer_reports.sh"
  # The reports of this test that are not among $1 (a listing), one a line.
  new_reports() {
    [ -n "$reports" ] || return 0
    for report in "$reports".*; do
      [ -f "$report" ] && ! printf '%s\n' "$1" | grep -qxF "$report" && printf '%s\n' "$report"
    done
    return 0
  }
  # Whether the listing $1 has a report and each says only that the leak
  # checker's tracer crashed.
  tracer_failures_only() {
    [ -n "$1" ] || return 1
    printf '%s\n' "$1" | while IFS= read -r report; do
      tracer_failure_only "$report" || exit 1
    done
  }
  # One run; a signal to this script ends it, and what it started, at once.
  run=""
  stop() {
    [ -n "$run" ] && kill -TERM "$run" 2>/dev/null
    wait
    exit "$1"
  }
  trap 'stop 129' HUP
  trap 'stop 130' INT
  trap 'stop 143' TERM
  run_once() {
    status=0
    sh "$here/end_together.sh" sh "$here/private_run.sh" --inside "$@" &
    run=$!
    wait "$run" || status=$?
    run=""
  }
  before=$(new_reports "")
  run_once "$@"
  # Now and then LeakSanitizer's tracer crashes as a process ends, which
  # ends it with the sanitizer's exit code as for a leak, and the test
  # fails. When that is all its reports say, the test runs once more and
  # counts by its second result; its first reports are kept beside it.
  first=$(new_reports "$before")
  if [ "$status" != 0 ] && tracer_failures_only "$first"; then
    echo "private_run: the leak checker's tracer crashed at a process's end" \
      "($(printf '%s\n' "$first" | wc -l) report(s)), and the test ended with $status: it runs again"
    printf '%s\n' "$first" | while IFS= read -r report; do mv "$report" "$report.first-run"; done
    run_once "$@"
  fi
  exit "$status"
fi
shift
build="$1" bus="$2"
shift 2

# Copies of the install paths on a tmpfs that on_display.sh then covers
# with the test's /tmp: only the bind mounts reach them. A source or build
# tree under the machine's /tmp stays in reach.
. "$here/private_tmp.sh"
private_tmp 755 "$(cd "$here/../.." && pwd)" "$build" "$bus" "$@"
for path in $installed; do
  mkdir -p "/tmp/copy$path"
  cp -a "$path/." "/tmp/copy$path/"
  mount --bind "/tmp/copy$path" "$path"
done
mount -t tmpfs -o mode=1777 none /dev/shm
mount -t tmpfs -o mode=755 none /run/user
case "${XDG_RUNTIME_DIR:-}" in
  /run/user/*) mkdir -m 700 "$XDG_RUNTIME_DIR" ;;
esac

if ! cmake --install "$build" > /tmp/install.txt 2>&1; then
  cat /tmp/install.txt
  echo "FAIL: cannot install $build"
  exit 1
fi
rm -f /tmp/install.txt

exec sh "$here/on_display.sh" --keep "$build" "$bus" "$@"
