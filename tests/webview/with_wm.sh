#!/bin/sh
# Runs a test program on a display of its own with a window manager
# (openbox), so that maximize and fullscreen requests are answered. Listing
# the tests needs no display.
case "$*" in *--gtest_list_tests*) exec "$@" ;; esac
set -u
work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# -displayfd picks a free display number and writes it when ready; -noreset
# keeps the server from dropping connections being set up when the last
# client leaves (see on_display.sh).
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
i=0
until [ -s "$work/display" ]; do
  i=$((i + 1)); [ $i -ge 200 ] && { echo "Xvfb did not start"; exit 1; }
  sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
# On a loaded machine openbox may take seconds, or end before it manages
# the display: it is started again then, for up to 30 s in all.
start_wm() { openbox --sm-disable >/dev/null 2>&1 & wm=$!; }
start_wm
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  i=$((i + 1)); [ $i -ge 600 ] && { echo "openbox did not start"; exit 1; }
  kill -0 "$wm" 2>/dev/null || { wait "$wm" 2>/dev/null; start_wm; }
  sleep 0.05
done
"$@"
