#!/bin/sh
# The installed program beside a notification daemon that answers every show
# and close 4 s late: while four peers' pair requests are shown and then
# closed by their status changes, the tray's menu answers within 100 ms
# throughout, and the daemon gets the shows in the order of the requests,
# each close after its show. Then a daemon that never answers: a pair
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
limit_ms=$((100 * time_factor))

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

# Four shows and four closes take the daemon about 8 x 4 s.
$probe "$tray" watch 34 > "$work/watch.out" 2>&1 &
watch=$!
running="$running $watch"
for n in 1 2 3 4; do pair_request "peer-$n" "Peer $n"; done
within 100 grep -q "pair request: peer-4 Peer 4" "$log" || fail "the requests did not arrive"
for n in 1 2 3 4; do
  tell push report_networksharing_peer_status_change "{\"peerStatus\":2,\"type\":0,\"uuid\":\"peer-$n\"}"
done
wait "$watch" || fail "the tray did not answer"
read -r _ longest _ calls < "$work/watch.out"
echo "tray: longest answer $longest ms in $calls calls"
[ "$longest" -lt "$limit_ms" ] || fail "the tray took $longest ms to answer"
within 100 sh -c "[ \$(grep -c '^close ' '$work/daemon.rec') -ge 4 ]" || fail "not every close came"
shows=$(grep '^notify ' "$work/daemon.rec" | sed -n 's/.*"\(Peer [0-9]\)".*/\1/p' | tr '\n' ,)
[ "$shows" = "Peer 1,Peer 2,Peer 3,Peer 4," ] || fail "the shows came in this order: $shows"
for n in 1 2 3 4; do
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
