#!/bin/sh
# Usage: private_run.sh BUILD BUS_CONFIG COMMAND [ARGS...]
# Runs one end-to-end test in mount and process namespaces of its own, so
# that tests of the installed programs run side by side, also beside
# another run of the suite: the install paths hold a private install of the
# build tree BUILD, /dev/shm and /run/user are empty folders of its own,
# and a listing of processes shows only the test's. COMMAND runs through
# on_display.sh, which gives it its own loopback (ports 9330 and 9550 too),
# /tmp, virtual display and session bus (configuration BUS_CONFIG): the
# caller's can't be reached from here. When the test ends, or CTest kills
# it, everything it started ends with it.
# Mount points of install paths that don't exist yet are made (empty) on
# the machine; nothing is installed there.
set -eu
installed="/usr/share/zuzazuzeza /usr/share/braidnet /usr/share/applications /usr/share/icons/hicolor"

if [ "${1:-}" != --inside ]; then
  [ $# -ge 3 ] || { echo "usage: private_run.sh BUILD BUS_CONFIG COMMAND [ARGS...]" >&2; exit 2; }
  for path in $installed /run/user; do mkdir -p "$path"; done
  exec unshare --mount --pid --kill-child --mount-proc --propagation private \
    sh "$0" --inside "$@"
fi
shift
build="$1" bus="$2"
shift 2
# The sanitizer reports of the test's processes carry its name after the
# prefix they are given (log_path=DIR/report gives DIR/report.NAME.PID):
# process ids alone say nothing once each test has its own.
case "${ASAN_OPTIONS:-}" in
  *log_path=*)
    ASAN_OPTIONS=$(printf '%s' "$ASAN_OPTIONS" |
      sed "s|log_path=\([^:]*\)|log_path=\1.${BRAIDNET_E2E_NAME:-e2e}|")
    export ASAN_OPTIONS
    ;;
esac

# Copies of the install paths on a tmpfs that on_display.sh then covers
# with the test's /tmp: only the bind mounts reach them.
mount -t tmpfs -o mode=755 none /tmp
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

# This shell is the first process of the namespace: it waits for the test
# in the background, which also reaps what the test leaves orphaned.
sh "$(dirname "$0")/on_display.sh" "$bus" "$@" &
wait $!
