#!/bin/sh
# Usage: on_display.sh [--keep PATH] BUS_CONFIG COMMAND [ARGS...]
# Runs COMMAND with a loopback of its own (so that tests listening on the
# app's ports run beside others doing the same) and a /tmp of its own, on a
# virtual display and a session bus (configuration BUS_CONFIG) of its own.
# The display's socket is in that /tmp: an X server in another network
# namespace takes the same number and would replace a shared one, and
# WebKit's sandboxed processes reach the display only through it.
# What lives under the machine's /tmp stays out of sight, except this
# source tree, the working folder, PATH (a build tree), BUS_CONFIG and the
# files COMMAND and its arguments name, which stay where they are.
set -u
if [ "${1:-}" != --inside ]; then
  exec unshare --mount --net --propagation private sh "$0" --inside "$@"
fi
shift
keep=""
if [ "${1:-}" = --keep ]; then
  keep="$2"
  shift 2
fi
bus="$1"
shift
ip link set lo up || exit 1
. "$(dirname "$0")/private_tmp.sh"
private_tmp 1777 "$(cd "$(dirname "$0")/../.." && pwd)" ${keep:+"$keep"} "$bus" "$@" || exit 1
# An X server compiles its keymap into /var/lib/xkb as server-N.xkm, N its
# display number: every display here is :0 in a /tmp of its own, so servers
# side by side would write and remove one file of the machine's. Here the
# folder is empty and this namespace's own.
if [ -d /var/lib/xkb ]; then
  mount -t tmpfs -o mode=755 none /var/lib/xkb || exit 1
fi
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# -noreset: by default the server resets when its last client leaves, and
# drops every connection still being set up then; a test starting at that
# moment failed with "cannot open display".
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.txt" &
xvfb=$!
i=0
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null && [ $i -lt 600 ] || { cat "$work/xvfb.txt"; echo "Xvfb did not start"; exit 1; }
  i=$((i + 1))
  sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset XAUTHORITY
dbus-run-session --config-file="$bus" -- "$@"
