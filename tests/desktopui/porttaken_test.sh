#!/bin/sh
# The installed program while another process holds 127.0.0.1:9550 and
# serves a page there that sends our page commands: the program logs that
# the port is taken, its window shows a message of its own, the other
# server is never asked for anything (so no command of its page runs, nor
# any reload), and the program keeps working: a second start shows the
# window again and "exit" ends it with status 0.
# Takes a screenshot of the window into $2. $3 names the installed program
# (braidnet_ui when not given; braidnet_ui_gtk3 for the GTK 3 build).
# Runs inside a session bus and a display; installs the build tree $1 into
# the installed paths first and puts the user's settings back afterwards.
set -u
build="$1"
shot="$2"
. "$(dirname "$0")/installedapp.sh"
ui="$install/${3:-braidnet_ui}"
pages="$(cd "$(dirname "$0")/../webview/pages" && pwd)"
other_log="$work/other.txt"

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
  [ -f "$other_log" ] && { echo "--- the other server"; cat "$other_log"; }
  exit 1
}

install_build "$build"

listeners() { ss -Hltn 'sport = :9550' | wc -l; }
logged() { grep -qF "$1" "$log"; }
visible_windows() { xdotool search --onlyvisible --pid "$1" 2>/dev/null; }
other_listens() { [ "$(listeners)" = 1 ]; }
has_window() { [ -n "$(visible_windows "$first")" ]; }
asked() { grep -q '"GET \|"POST \|"HEAD ' "$other_log"; }

registered && fail "another instance owns net.braidnet.Braidnet"
[ "$(listeners)" = 0 ] || fail "port 9550 is taken before the test"

# The other process, with its request log.
/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$pages" 9550 \
  < /dev/null > "$other_log" 2>&1 &
running="$!"
within 100 other_listens || fail "the other server did not listen"

start_program
first=$app

within 300 logged "port 9550 on this computer is taken" || fail "no message that the port is taken"
logged "Failed to create context, could not obtain socket on port 9550" ||
  fail "the server did not give up"
within 100 has_window || fail "no visible window"
window=$(visible_windows "$first" | head -n 1)
# The message is on screen once the window has drawn.
sleep 1
import -window "$window" "$shot" || fail "no screenshot"
echo "screenshot of the window: $shot"

# A while longer than a page load and its first reloads would take.
sleep 3
asked && fail "the other server was asked for a page"
logged "foreign page" && fail "the other page's command ran"
logged "UI page load failed" && fail "the window tried to load the page"
kill -0 "$first" 2>/dev/null || fail "the program ended"

next_second
"$ui" < /dev/null > /dev/null 2>&1 || fail "the second start ended with $?"
within 100 logged "showing previous window" || fail "no 'showing previous window'"

next_second
"$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
wait "$first"
status=$?
running="${running%% *}"
[ $status = 0 ] || fail "the program ended with $status"
asked && fail "the other server was asked for a page"
echo ok
