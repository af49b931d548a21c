#!/bin/sh
# The installed program's tray icon drawn by a real StatusNotifierItem host
# (gtk-sni-tray-standalone, with the watcher it starts itself), next to the
# stand-in service on 127.0.0.1:9330: logged in, the bar at the top of the
# screen shows the grey inactive icon; connected, the blue active one; with
# the kill switch on, the red one.
# Runs on a display and a session bus of its own (the bar must not share the
# screen with other tests' windows); installs the build tree $1 first and
# leaves the last picture of the bar as $3. $2 is the stand-in service
# program.
set -u
build="$1"
standin="$2"
picture="$3"
. "$(dirname "$0")/installedapp.sh"
count="/usr/bin/python3 $(dirname "$0")/colorcount.py"
bar=32
grey="#6e6e6e" blue="#1565c0" red="#c62828"

fail() {
  echo "FAIL: $*"
  show_tails 30 "$work/host.txt" "${log:-}"
  exit 1
}

install_build "$build"
command -v gtk-sni-tray-standalone > /dev/null || fail "no gtk-sni-tray-standalone"
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
# The counts of grey, blue and red pixels in the bar.
shows() {
  import -window root -crop "$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')x$bar+0+0" \
    "$picture" 2> /dev/null || return 1
  set -- $($count "$picture" "$grey" "$blue" "$red")
  shown="grey $1, blue $2, red $3"
  case "$wanted" in
    grey) [ "$1" -ge 20 ] && [ "$2" = 0 ] && [ "$3" = 0 ] ;;
    blue) [ "$2" -ge 20 ] && [ "$1" -lt 5 ] && [ "$3" = 0 ] ;;
    red) [ "$3" -ge 20 ] && [ "$2" = 0 ] ;;
  esac
}
show() {
  wanted="$1"
  within 100 shows || fail "the bar shows no $wanted icon ($shown)"
}

ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
mkfifo "$work/service.in"
"$standin" --port 9330 --state 2 < "$work/service.in" > "$work/service.out" 2>&1 &
running="$!"
exec 3> "$work/service.in"
within 50 grep -q "^listening 9330" "$work/service.out" || fail "the stand-in service did not start"

gtk-sni-tray-standalone --watcher --top --size "$bar" --color "#ffffff" > "$work/host.txt" 2>&1 &
running="$running $!"
within 100 owned org.kde.StatusNotifierWatcher || fail "the host started no watcher"
# Nothing of ours in the bar yet.
wanted=none
shows
[ "$shown" = "grey 0, blue 0, red 0" ] || fail "the empty bar has $shown"

"$ui" autorun < /dev/null > /dev/null 2>&1 &
app=$!
running="$running $app"
within 100 owned "org.kde.StatusNotifierItem-$app-1" || fail "the tray took no bus name"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
show grey
tell state 6
show blue
tell push report_privacy_settings '{"killswitch": true}'
tell state 2
show red
echo "ok: $shown"
