#!/bin/sh
# The installed program beside a notification daemon that answers every call
# 4 s late, its capabilities and server information included: while four
# peers' pair requests are shown and then closed by their status changes, and
# the service's connect, stream-start and stream-end notices follow (the end
# replacing the start), the tray's menu answers within 1 s throughout (a
# quarter of the daemon's delay: a wait for it shows, a loaded machine's
# slow turn does not), and
# the daemon gets the shows in the order they were made, each close after its
# show. Then a daemon that never answers: a pair
# request waits for it, the tray still answers, and "braidnet_ui exit" ends
# every process of the program within 3 s.
# Runs inside a session bus of its own; installs the build tree $1 into the
# installed paths first and puts the user's settings back afterwards. $2 is
# the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
standin="$build/standins/service/braidnet_standin_service"
watcher="$source/standins/watcher/statusnotifierwatcher.py"
probe="/usr/bin/python3 $source/tests/desktopui/trayprobe.py"
delay_ms=4000
limit_ms=$((1000 * time_factor))

fail() {
  echo "FAIL: $*"
  for f in "$work/daemon.rec" "$work/watch.out" "$work/service.out" "${log:-}"; do
    [ -n "$f" ] && [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
  done
  exit 1
}

pair_request() {
  tell push report_networkshare_auth_request "{\"uuid\":\"$1\",\"display_name\":\"$2\"}"
}

install_build "$build"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

start_slow_daemon "$delay_ms" daemon.rec
/usr/bin/python3 "$watcher" > /dev/null 2>&1 &
running="$running $!"
within 50 owned org.kde.StatusNotifierWatcher || fail "the stand-in watcher did not start"

start_standin_service

"$ui" autorun < /dev/null > /dev/null 2>&1 &
app=$!
running="$running $app"
tray="org.kde.StatusNotifierItem-$app-1"
within 100 owned "$tray" || fail "no tray"
within 100 grep -q '^received \["request_networks"' "$work/service.out" ||
  fail "the notifications did not subscribe"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
# Measured once the start-up's own work (the page's first load) is done.
within 300 grep -q "page loaded" "$log" || fail "the page did not load"
tell push report_vendor_local_settings '{"duoIncomingPairingRequests_alerts": true}'

# About 14 calls of 4 s each.
$probe "$tray" watch 62 > "$work/watch.out" 2>&1 &
watch=$!
running="$running $watch"
# Markup characters in the names: the daemon is asked what it takes.
for n in 1 2 3 4; do pair_request "peer-$n" "Peer $n <&>"; done
within 100 grep -q "pair request: peer-4 Peer 4" "$log" || fail "the requests did not arrive"
for n in 1 2 3 4; do
  tell push report_networksharing_peer_status_change "{\"peerStatus\":2,\"type\":0,\"uuid\":\"peer-$n\"}"
done
tell state 6
tell push report_streaming_stats '{"bonding_mode":"RD","streams":[{"name":"Cam <1> & 2","active":true}]}'
# The start notice is handed over 5 s after the report.
sleep 7
tell push report_streaming_stats '{"bonding_mode":"RD","streams":[]}'
wait "$watch" || fail "the tray did not answer"
read -r _ longest _ calls < "$work/watch.out"
echo "tray: longest answer $longest ms in $calls calls"
[ "$longest" -lt "$limit_ms" ] || fail "the tray took $longest ms to answer"
within 200 sh -c "[ \$(grep -c '^close ' '$work/daemon.rec') -ge 5 ]" || fail "not every close came"
within 100 sh -c "[ \$(grep -c '^notify ' '$work/daemon.rec') -ge 7 ]" || fail "not every show came"
shows=$(grep '^notify ' "$work/daemon.rec" |
  sed -n -e 's/.*"\(Peer [0-9]\) <&>".*/\1/p' -e 's/^notify [0-9]* \(Braidnet Connected\|Live Stream\|Stream Complete\)	.*/\1/p' |
  tr '\n' ,)
[ "$shows" = "Peer 1,Peer 2,Peer 3,Peer 4,Braidnet Connected,Live Stream,Stream Complete," ] ||
  fail "the shows came in this order: $shows"
grep -q '^notify 6 Live Stream	.*Cam <1> & 2' "$work/daemon.rec" || fail "the stream's name was changed"
[ "$(grep -c '^caps$' "$work/daemon.rec")" = 1 ] || fail "the capabilities were not asked once"
for n in 1 2 3 4 6; do
  show=$(grep -n "^notify $n " "$work/daemon.rec" | cut -d: -f1)
  close=$(grep -n "^close $n\$" "$work/daemon.rec" | cut -d: -f1)
  [ -n "$show" ] && [ -n "$close" ] && [ "$close" -gt "$show" ] || fail "notice $n: show, close out of order"
done

# A daemon that never answers.
stop_slow_daemon
: > "$work/daemon.rec"
start_slow_daemon -1 daemon.rec
pair_request "peer-5" "Peer 5"
within 100 sh -c "[ \$(grep -c '^notify ' '$work/daemon.rec') -ge 1 ]" || fail "the show did not reach the daemon"
$probe "$tray" watch 1 > "$work/watch.out" 2>&1 || fail "the tray did not answer"
read -r _ longest _ calls < "$work/watch.out"
[ "$longest" -lt "$limit_ms" ] || fail "with the daemon hung the tray took $longest ms to answer"
exit_program
echo "exit with a hung daemon took $took ms"
[ "$took" -le $((3000 * time_factor)) ] || fail "exit took $took ms"
[ $status = 0 ] || fail "the program ended with $status"
echo PASS
