#!/bin/sh
# The installed program pulls a feed of 3,000 due messages while no
# notification daemon is on the session bus (which starts none): it does not
# crash in $BRAIDNET_FEED_RUNS runs (10 unless set; 3 in a sanitized build,
# where one run already shows a use of freed memory), each ending within 3 s
# of "braidnet_ui exit", and records none of the messages. Then a run that
# finds no daemon either until one comes up: in that run, without another
# pull, the daemon gets all 3,000. Then a daemon that answers no
# call at all: with the feed under way, "braidnet_ui exit" ends every process
# of the program within 3 s.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings and
# cacert.pem back afterwards. $2 is the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
. "$(dirname "$0")/messageserverstandin.sh"
standin="$build/standins/service/braidnet_standin_service"
messages=3000
default_runs=10
[ "$time_factor" -gt 1 ] && default_runs=3
runs=${BRAIDNET_FEED_RUNS:-$default_runs}

fail() {
  echo "FAIL: $*"
  show_tails 30 "$work/service.out" "$work/daemon.out" "${log:-}"
  exit 1
}
shows() { grep -c '^notify ' "$work/$1" 2>/dev/null; }
# The program still runs (it has not crashed).
alive() { kill -0 "$app" 2>/dev/null && ! grep -q '^[0-9]* (.*) Z' "/proc/$app/stat" 2>/dev/null; }

install_build "$build"
use_test_ca
registered && fail "another instance owns net.braidnet.Braidnet"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
owned org.freedesktop.Notifications && fail "a notification daemon is on the bus"

serve_due_feed "$messages"

# No daemon: the feed finds nobody, every run.
run=1
while [ $run -le "$runs" ]; do
  start_and_pull
  within 300 grep -q "No notification server answered" "$log" ||
    { alive || fail "run $run: the program ended (crashed?)"; fail "run $run: the feed was not tried"; }
  # A moment more for anything that would still go wrong.
  sleep 1
  alive || fail "run $run: the program ended (crashed?)"
  grep -q "Shown notification messaging_" "$log" && fail "run $run: a message was shown with no daemon"
  exit_program
  [ "$took" -le $((3000 * time_factor)) ] || fail "run $run: exit took $took ms"
  [ $status = 0 ] || fail "run $run: the program ended with $status"
  echo "run $run: no crash, exit took $took ms"
  run=$((run + 1))
done

# A daemon that comes up after the feed found none: every message, none
# recorded by the runs before, is shown in this run.
start_and_pull
within 300 grep -q "No notification server answered" "$log" || fail "the feed was not tried"
pulls=$(grep -c '^request ' "$work/server.out")
start_slow_daemon 0 shown.rec
within 1200 sh -c "[ \$(grep -c '^notify ' '$work/shown.rec') -ge $messages ]" ||
  fail "the daemon that came up showed $(shows shown.rec) of $messages"
all=$(sed -n 's/^notify [0-9]* \(Feed [0-9]*\)	.*/\1/p' "$work/shown.rec" | sort -u | wc -l)
[ "$all" = "$messages" ] || fail "$all different messages were shown"
[ "$(grep -c '^request ' "$work/server.out")" = "$pulls" ] ||
  fail "the messages came with another pull"
echo "with a daemon that came up later: all $messages shown in the same run"
exit_program
stop_slow_daemon

# A daemon that answers nothing: the exit does not wait for it, with the
# feed under way. The program's records are set aside first, so that the
# feed is shown again.
rm -f "$settings" "$settings".*
echo "set report_vendor_remote_settings {\"newsMessagingUrl\": \"https://127.0.0.1:$port\", \"shouldPullNewsEvents\": true}" >&3
start_slow_daemon -1 silent.rec
start_and_pull
within 300 test -s "$work/silent.rec" || fail "no call reached the silent daemon"
exit_program
echo "exit with a silent daemon and the feed under way took $took ms"
[ "$took" -le $((3000 * time_factor)) ] || fail "exit took $took ms"
[ $status = 0 ] || fail "the program ended with $status"
echo PASS
