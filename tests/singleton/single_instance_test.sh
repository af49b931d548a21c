#!/bin/sh
# The real program on the session bus: a second start forwards its command
# line to the running instance and ends with status 0; "hwaoff" stores
# "ui_hwa" 2, "exit" ends the running instance with status 0, and the next
# start loads the stored choice without rewriting the settings file.
# Runs inside dbus-run-session and a display; uses the installed log folder.
set -u
ui="$1"
logs=/usr/share/zuzazuzeza/logs
settings="$logs/uisettings.txt"
mkdir -p "$logs"
work=$(mktemp -d)
first=""

# The user's settings file is put back afterwards.
[ -e "$settings" ] && cp -p "$settings" "$work/saved"
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  if [ -e "$work/saved" ]; then cp -p "$work/saved" "$settings"; else rm -f "$settings"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && cat "$log"; exit 1; }

# Waits up to 10 s for a command to succeed.
wait_for() {
  i=0
  while ! "$@"; do
    i=$((i + 1))
    [ $i -ge 200 ] && return 1
    sleep 0.05
  done
}
registered() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner net.braidnet.Braidnet 2>/dev/null | grep -q true
}
logged() { grep -q "$1" "$log"; }
# Each start writes a log named by its start second: the next start waits
# for a new second so that it gets a file of its own.
next_second() {
  s=$(date +%s)
  while [ "$(date +%s)" = "$s" ]; do sleep 0.05; done
}
newest_log() { ls -t "$logs"/ZuzazuzeZA_*.log_0 2>/dev/null | head -n 1; }

rm -f "$settings" "$settings".*
registered && fail "another instance already owns net.braidnet.Braidnet"

# The first start becomes the primary instance.
next_second
"$ui" < /dev/null > /dev/null 2>&1 &
first=$!
wait_for registered || fail "first start did not register"
log=$(newest_log)
wait_for logged "Braidnet .* started" || fail "no start line in $log"

# A second start forwards "maximized" and ends with status 0.
next_second
"$ui" maximized < /dev/null > /dev/null 2>&1 || fail "second start ended with $?"
wait_for logged "requested maximized" || fail "the primary did not get the command line"
kill -0 "$first" 2>/dev/null || fail "the primary ended"

# "hwaoff" stores the choice in the primary.
next_second
"$ui" hwaoff < /dev/null > /dev/null 2>&1 || fail "hwaoff start ended with $?"
wait_for logged "Setting default HWA state to 2" || fail "hwaoff not applied"
[ -s "$settings" ] || fail "no settings file written"

# "exit" ends the primary with status 0.
next_second
"$ui" exit < /dev/null > /dev/null 2>&1 || fail "exit start ended with $?"
wait "$first"
status=$?
first=""
[ $status = 0 ] || fail "the primary ended with $status"
registered && fail "the name is still owned after exit"

# The next start loads the stored choice and leaves the file as it was.
cp -p "$settings" "$work/before"
next_second
"$ui" exit < /dev/null > /dev/null 2>&1 || fail "last start ended with $?"
log=$(newest_log)
grep -q "Loading default HWA state to 2" "$log" || fail "stored choice not loaded"
cmp -s "$settings" "$work/before" || fail "the settings file was rewritten"
[ "$(stat -c %Y "$settings")" = "$(stat -c %Y "$work/before")" ] || fail "the settings file was touched"
echo ok
