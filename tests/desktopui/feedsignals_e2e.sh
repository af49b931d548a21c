#!/bin/sh
# The installed program ended by SIGTERM (a session's logout), SIGINT
# (Ctrl-C) and SIGHUP (a closed terminal) while it shows a feed of due
# messages, and by the pairs of them that a desktop sends together (a closed
# terminal's hangup and the run's SIGTERM, a logout's SIGTERM and the
# terminal's hangup, two SIGTERMs) 20 ms apart: one start for each, then a
# last start asked to exit. Each ends the program with status 0, after the
# disconnect that the service's "disconnect_on_exit" asks for at exit, and
# the log notes a pair's second signal once; no later start shows a message
# whose show the notification daemon had answered before the signal (the
# show under way at the signal may come again); between them all, every
# message is shown.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings and
# cacert.pem back afterwards. $2 is the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
. "$(dirname "$0")/messageserverstandin.sh"
standin="$build/standins/service/braidnet_standin_service"
messages=100
signals="TERM INT HUP HUP+TERM TERM+HUP TERM+TERM"
runs=$(($(echo $signals | wc -w) + 1))
# Between the two signals of a pair, in seconds.
pair_gap=0.02

fail() {
  echo "FAIL: $*"
  show_tails 30 "$work/service.out" "$work/daemon.out" "${log:-}"
  exit 1
}
# The titles of the messages that run $1 showed, in order.
shown() { sed -n 's/^notify [0-9]* \(Feed [0-9]*\)	.*/\1/p' "$work/run$1.rec"; }
all_shown() { [ "$(for n in $(seq $runs); do shown $n; done | sort -u | wc -l)" = "$messages" ]; }
disconnects() {
  grep -cxF 'received ["server_disconnect",{"extendedDisconnectReason":"desktop_exit"},"braidnet_sdk"]' \
    "$work/service.out"
}

# Sends the program the signal $1, or the two of a pair ("HUP+TERM") $pair_gap
# apart.
send_signals() {
  kill -s "${1%+*}" "$app"
  [ "${1%+*}" = "$1" ] && return
  sleep "$pair_gap"
  kill -s "${1#*+}" "$app"
}

install_build "$build"
use_test_ca
registered && fail "another instance owns net.braidnet.Braidnet"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

# Every message is due and has its own id and tag.
serve_due_feed "$messages"
tell set report_connection_settings '{"startup_connect": false, "disconnect_on_exit": true}'

# A start for each signal, with a daemon that answers each show 100 ms late:
# a few shows are answered before the signal, most are left.
run=0
for signal in $signals; do
  run=$((run + 1))
  start_slow_daemon 100 "run$run.rec"
  # As a session starts it (a script's background job has SIGINT ignored).
  start_and_pull env --default-signal=HUP,INT,TERM
  within 300 sh -c "[ \$(grep -c '^notify ' '$work/run$run.rec') -ge 3 ]" ||
    fail "run $run: no message reached the daemon"
  before=$(disconnects)
  end_program send_signals "$signal"
  echo "SIG$signal after $(shown $run | wc -l) shows: ended in $took ms with status $status"
  [ "$status" = 0 ] || fail "SIG$signal ended the program with status $status"
  [ "$(disconnects)" -gt "$before" ] || fail "no disconnect on exit at SIG$signal"
  grep -q "requested exit by SIG${signal%+*}" "$log" || fail "the log has no exit by SIG${signal%+*}"
  if [ "${signal%+*}" != "$signal" ]; then
    # Noted once, unless it came after the log's end.
    [ "$(grep -c "SIG${signal#*+} during the shutdown: ignored, the shutdown goes on" "$log")" -le 1 ] ||
      fail "the log notes the second signal of SIG$signal more than once"
  fi
  stop_slow_daemon
done

# The last start shows the rest.
start_slow_daemon 0 "run$runs.rec"
start_and_pull
within 300 all_shown || fail "not every message was shown: the last run showed $(shown $runs | wc -l)"
exit_program

# What a run's daemon answered (all but its last show) comes in no later run.
run=0
for signal in $signals; do
  run=$((run + 1))
  shown $run | sed '$d' > "$work/answered"
  for later in $(seq $((run + 1)) $runs); do shown "$later"; done > "$work/later"
  again=$(grep -Fxf "$work/answered" "$work/later" | tr '\n' ' ')
  [ -z "$again" ] || fail "shown again after SIG$signal: $again"
done
echo PASS
