#!/bin/sh
# The installed program with a bad file in place of "uisettings.txt" and
# good copies beside it: whatever the bad file is (a FIFO, a link to
# /dev/zero, a folder, 100 MB of junk, wrong-typed members, truncated cipher
# text), the program comes up on the bus and shows its tray within the usual
# start time, logs that it read the last-good-write copy, takes its language
# from it, and leaves both copies unchanged byte for byte.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings back
# afterwards.
set -u
build="$1"
. "$(dirname "$0")/../desktopui/installedapp.sh"

fail() {
  echo "FAIL: $*"
  rm -rf "$settings"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
  exit 1
}
logged() { grep -q "$1" "$log"; }
newest_log() { ls -t "$logs"/ZuzazuzeZA_*.log_0 2>/dev/null | head -n 1; }
tray_up() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$app-1" \
    --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Title > /dev/null 2>&1
}
# German menu labels: the language came from the copy.
german() {
  /usr/bin/python3 "$(dirname "$0")/../desktopui/trayprobe.py" \
    "org.kde.StatusNotifierItem-$app-1" layout 2>/dev/null | grep -q "Anzeigen"
}

# Starts the program, waits for its name and its tray, then ends it.
start() {
  next_second
  "$ui" autorun < /dev/null > /dev/null 2>&1 &
  app=$!
  running="$app"
  within 100 registered || fail "$1: the program did not come up"
  within 50 tray_up || fail "$1: no tray"
  log=$(newest_log)
}
stop() {
  kill "$app"
  wait "$app" 2>/dev/null
  running=""
}

install_build "$build"
registered && fail "another instance owns net.braidnet.Braidnet"

# The good copies: a plain document is read and written back encrypted as
# the last-good-read copy, which then serves as both copies.
echo '{"lastLanguage":"de"}' > "$settings"
start "plain file"
within 50 [ -s "$settings.lastGoodRead" ] || fail "no last-good-read copy"
stop
cp "$settings.lastGoodRead" "$work/good"
rm -f "$settings" "$settings".*

for kind in fifo zero folder junk types truncated; do
  rm -rf "$settings" "$settings".*
  case $kind in
    fifo) mkfifo "$settings" ;;
    zero) ln -s /dev/zero "$settings" ;;
    folder) mkdir "$settings" ;;
    junk) head -c 1000 /dev/urandom > "$settings"; truncate -s 100M "$settings" ;;
    types) echo '{"lastLanguage":["fr"],"windows":"broken"}' > "$settings" ;;
    truncated) head -c 60 "$work/good" > "$settings"; echo '"}' >> "$settings" ;;
  esac
  cp "$work/good" "$settings.lastGoodWrite"
  cp "$work/good" "$settings.lastGoodRead"
  start "$kind"
  logged 'settings read from .*/uisettings\.txt\.lastGoodWrite$' || fail "$kind: the copy was not used"
  logged 'settings file at .*/uisettings\.txt was bad' || fail "$kind: the bad file was not logged"
  within 50 german || fail "$kind: the language of the copy was not applied"
  cmp -s "$settings.lastGoodWrite" "$work/good" || fail "$kind: last-good-write copy changed"
  cmp -s "$settings.lastGoodRead" "$work/good" || fail "$kind: last-good-read copy changed"
  stop
done
rm -rf "$settings"
echo ok
