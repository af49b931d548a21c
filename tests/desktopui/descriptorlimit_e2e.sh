#!/bin/sh
# The installed program under the common desktop limit of 1,024 open
# descriptors (soft and hard): it logs how many connections its page
# server serves at most, and while 300 clients take a file from disk
# slowly, each asking again when cut, the page is served throughout, the
# connections held stay within that figure, and the program never runs
# out of descriptors. Then, with a hard limit far above what it needs, it
# raises its soft limit only as far as it needs. Runs inside a session bus
# and a display; installs the build tree $1 into the installed paths
# first and puts the user's settings back afterwards.
set -u
build="$1"
. "$(dirname "$0")/installedapp.sh"

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; tail -n 50 "$log"; }
  exit 1
}

install_build "$build"
# A page file too large for the server's cache: served from disk.
head -c 8388608 /dev/zero | tr '\0' 'd' > "$install/files/disk.js" || fail "no large file"

listening() { [ "$(ss -Hltn 'sport = :9550' | wc -l)" = 1 ]; }
soft_limit() { awk '/^Max open files/ { print $4 }' "/proc/$app/limits"; }
quit() {
  next_second
  "$ui" exit < /dev/null > /dev/null 2>&1
  wait "$app"
}

start_program prlimit --nofile=1024:1024
within 100 listening || fail "the page server did not listen"
line=$(grep -o "Descriptor limit 1024: serving at most [0-9]*" "$log") ||
  fail "no line of the descriptor limit"
limit=${line##* }
echo "$line"
/usr/bin/python3 "$(dirname "$0")/crowd_probe.py" "$app" "$limit" 15 /disk.js 300 ||
  fail "the page or the limits were not kept"
grep -q "accept failed: 24\|socketpair failed" "$log" && fail "out of descriptors"
quit

# A hard limit far above the program's needs: the soft one goes only as far
# as the server's connections and the rest of the program need.
start_program prlimit --nofile=1024:20000
within 100 listening || fail "the page server did not listen"
soft=$(soft_limit)
echo "soft limit with a hard limit of 20000: $soft"
[ "$soft" -gt 1024 ] && [ "$soft" -lt 2000 ] || fail "soft limit $soft"
grep -q "Descriptor limit $soft: serving at most 256 " "$log" || fail "not all connections served"
quit
echo ok
