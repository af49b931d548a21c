#!/bin/sh
# The installed program with the stand-in page, for real: the first start
# serves the page on 127.0.0.1:9550 and shows it in the main window, which
# receives "setNewsEvents", "setDidStopService" and "onShow" in that order; a
# second start shows the same window and makes no second server; "exit" ends
# the first process with status 0 and the web server's thread is the last to
# log; a start with "autorun" serves the page without showing a window.
# Takes a screenshot of the window into $2. $3 names the installed program
# (braidnet_ui when not given; braidnet_ui_gtk3 for the GTK 3 build).
# Runs inside a session bus and a display; installs the build tree $1 into
# the installed paths first and puts the user's settings back afterwards.
set -u
build="$1"
shot="$2"
. "$(dirname "$0")/installedapp.sh"
ui="$install/${3:-braidnet_ui}"

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
  exit 1
}

install_build "$build"

listeners() { ss -Hltn 'sport = :9550' | wc -l; }
serves_page() { curl -sf http://127.0.0.1:9550/index.html 2>/dev/null | grep -q 'app.js'; }
logged() { grep -q "$1" "$log"; }
shown_times() { [ "$(grep -c 'page received onShow' "$log")" = "$1" ]; }
# The line number of the first line holding $1.
line_of() { grep -n "$1" "$log" | head -n 1 | cut -d: -f1; }
visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null; }
# Starts the program in the background with the given words.
start() {
  next_second
  "$ui" "$@" < /dev/null > /dev/null 2>&1 &
  first=$!
  running="$first"
  within 100 registered || fail "the start did not register on the session bus"
  log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
}
# Ends the running instance with "exit" and checks both statuses.
stop() {
  next_second
  "$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
  wait "$first"
  status=$?
  running=""
  [ $status = 0 ] || fail "the first process ended with $status"
}

registered && fail "another instance owns net.braidnet.Braidnet"
[ "$(listeners)" = 0 ] || fail "port 9550 is taken"

# First start: the page is served, loaded, and told about the showing.
start
within 300 logged "page loaded" || fail "the page did not load"
within 100 logged "page received onShow" || fail "the page did not get onShow"
news=$(line_of "page received setNewsEvents")
service=$(line_of "page received setDidStopService")
shown=$(line_of "page received onShow")
[ -n "$news" ] && [ -n "$service" ] && [ "$news" -lt "$service" ] && [ "$service" -lt "$shown" ] ||
  fail "messages out of order: setNewsEvents $news, setDidStopService $service, onShow $shown"
[ "$(listeners)" = 1 ] || fail "$(listeners) listeners on 9550"
ss -Hltn 'sport = :9550' | grep -q '127.0.0.1%lo:9550' || fail "not listening on 127.0.0.1 on lo"
serves_page || fail "index.html not served"

# The page has said "ready": the window shows it, not the loading text.
window=$(visible_windows "$first" | head -n 1)
[ -n "$window" ] || fail "no visible window"
import -window "$window" "$shot" || fail "no screenshot"
echo "screenshot of the window: $shot ($(identify -format '%wx%h' "$shot"))"

# A second start shows the same window again and makes no second server.
next_second
"$ui" < /dev/null > /dev/null 2>&1 || fail "the second start ended with $?"
within 100 logged "showing previous window" || fail "no 'showing previous window'"
within 100 shown_times 2 || fail "the page was not shown again"
[ "$(listeners)" = 1 ] || fail "$(listeners) listeners on 9550 after the second start"
kill -0 "$first" 2>/dev/null || fail "the first process ended"

# "exit" ends it; the web server is released last.
stop
# The web server's thread writes the last lines before the shutdown's own
# last line; the server's destructor logs that it waits for the thread
# while the thread ends, before or after.
tail -n 1 "$log" | grep -q "shutdown done in " || fail "the log does not end with the shutdown's end"
sed '$d' "$log" | grep -v "~WebsocketServer: Waiting for websocket thread to stop" | tail -n 2 > "$work/end"
head -n 1 "$work/end" | grep -q "Websocket server exited cleanly" &&
  tail -n 1 "$work/end" | grep -q "WebsocketServer thread exiting\." ||
  fail "the log does not end with the web server's exit"
[ "$(listeners)" = 0 ] || fail "still listening after exit"

# "autorun": the server serves, the page loads, no window is shown.
start autorun
within 100 serves_page || fail "autorun: index.html not served"
within 300 logged "page loaded" || fail "autorun: the page did not load"
[ -z "$(visible_windows "$first")" ] || fail "autorun showed a window"
logged "page received onShow" && fail "autorun: the page got onShow"
stop
echo ok
