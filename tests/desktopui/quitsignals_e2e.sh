#!/bin/sh
# The installed program (braidnet_ui, or the one $3 names), connected to the
# stand-in service with "disconnect_on_exit" on, ended by two quit signals
# sent back to back, as a terminal's Ctrl-C and a logout's SIGTERM, or a
# closed terminal's hangup, come together: SIGINT+SIGTERM, SIGINT+SIGHUP and
# SIGTERM+SIGINT, $reps starts of each (6 unless set; 2 in a sanitized
# build, whose starts take four times as long and which checks the same
# shutdown for memory faults and leaks). The first signal to arrive ends the
# run through the shutdown: status 0, the disconnect, "shutdown done".
# Only a SIGINT that comes after the shutdown has begun ends the program at
# once: after a SIGTERM that was taken first, SIGTERM+SIGINT may end so.
# Then a SIGTERM and a SIGHUP 0.1 s after the start, while the program is
# still loading its libraries, long before it has opened its log: the same
# shutdown, logged. Last,
# a logout's SIGTERM with the display ending during the shutdown: the
# shutdown ends, or the log says why it could not (status 1).
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings back
# afterwards. $2 is the source tree.
set -u
build="$1"
. "$(dirname "$0")/installedapp.sh"
ui="$install/${3:-braidnet_ui}"
standin="$build/standins/service/braidnet_standin_service"
pairs="INT+TERM INT+HUP TERM+INT"
default_reps=6
[ "$time_factor" -gt 1 ] && default_reps=2
reps=${BRAIDNET_QUIT_SIGNAL_REPS:-$default_reps}
disconnect='["server_disconnect",{"extendedDisconnectReason":"desktop_exit"},"braidnet_sdk"]'

fail() {
  echo "FAIL: $*"
  show_tails 30 "$work/service.out" "${log:-}"
  exit 1
}
received() { grep -c "^received \[\"$1\"" "$work/service.out"; }
disconnects() { grep -cxF "received $disconnect" "$work/service.out"; }
logged() { grep -q "$1" "$log"; }
connected() { [ "$(received server_auto_connect)" -gt "$connects" ]; }

# Starts the program as a session does (the quit signals at their default,
# not ignored as in a script's background job); sets app and log, once the
# program runs, and, unless $1 is "early", once it is connected with the
# service's connection settings known.
start() {
  # Logged in, not connected: the start connects.
  tell state 2
  touch "$work/start"
  connects=$(received server_auto_connect)
  env --default-signal=HUP,INT,TERM "$ui" autorun < /dev/null > /dev/null 2>&1 &
  app=$!
  running="$running $app"
  [ "${1:-}" = early ] && return
  within 100 connected || fail "the program did not connect"
  log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/start" | head -n 1)
}
# Sends the signals of the pair $1 ("INT+TERM") back to back.
send_pair() { kill -s "${1%+*}" "$app" && kill -s "${1#*+}" "$app"; }
# The run ended by $1 went through the whole shutdown.
shut_down() {
  [ "$status" = 0 ] || fail "$1: status $status"
  [ "$(disconnects)" -gt "$before" ] || fail "$1: no disconnect on exit"
  log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/start" | head -n 1)
  [ -n "$log" ] || fail "$1: no log"
  logged "shutdown done in " || fail "$1: the log does not show the shutdown's end"
}

install_build "$build"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
start_standin_service
tell set report_connection_settings '{"startup_connect": true, "disconnect_on_exit": true}'

at_once=0
for pair in $pairs; do
  first="${pair%+*}"
  for rep in $(seq "$reps"); do
    start
    before=$(disconnects)
    end_program send_pair "$pair"
    if [ "$status" != 0 ] && [ "$first" = TERM ] && [ "$status" = 130 ] &&
      ! logged "requested exit by SIGINT"; then
      # The SIGINT came after the SIGTERM had begun the shutdown.
      at_once=$((at_once + 1))
      continue
    fi
    shut_down "SIG$pair ($rep)"
    logged "requested exit by SIG" || fail "SIG$pair ($rep): the log has no exit request"
  done
  echo "SIG$pair: $reps runs"
done
echo "SIGTERM+SIGINT ended at once by the SIGINT: $at_once of $reps"

# 0.1 s after the start, while the program is still loading the
# application's libraries: the signal waits, blocked, until the application
# takes it. A sanitizer's runtime starts before any code of ours, the first
# stage's too, and takes 20-90 ms of its own on a busy machine, more on a
# busier one: there the signal comes after the time factor's multiple of
# 0.1 s. The plain build's run shows the early moment; the sanitized one
# checks the same shutdown.
early_delay=$(awk -v f="$time_factor" 'BEGIN { print 0.1 * f }')
for signal in TERM HUP; do
  before=$(disconnects)
  start early
  started=$(now_ms)
  sleep "$early_delay"
  end_program kill -s "$signal" "$app"
  echo "SIG$signal $((_asked - started)) ms after the start: status $status in $took ms"
  [ "$status" = 0 ] || fail "SIG$signal $early_delay s after the start: status $status"
  log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/start" | head -n 1)
  [ -n "$log" ] || fail "SIG$signal $early_delay s after the start: no log"
  logged "requested exit by SIG$signal" || fail "SIG$signal $early_delay s after the start: not logged"
  logged "shutdown done in " || fail "SIG$signal $early_delay s after the start: no end of the shutdown"
done

# A logout: SIGTERM, and the display ends while the shutdown waits for the
# service's answer to the disconnect (the stand-in answers nothing). The
# shutdown ends, or the log says why it could not.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$work/display" 2>/dev/null &
xvfb=$!
running="$running $xvfb"
within 100 [ -s "$work/display" ] || fail "no display of its own"
tell state 2
touch "$work/start"
DISPLAY=":$(cat "$work/display")" env --default-signal=HUP,INT,TERM "$ui" < /dev/null \
  > "$work/display.out" 2>&1 &
app=$!
running="$running $app"
shows() {
  log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/start" | head -n 1)
  [ -n "$log" ] && logged "page shows the state"
}
within 300 shows || fail "the window did not show the service's state"
tell silent on
kill -s TERM "$app"
within 50 logged "disconnecting on exit" || fail "no disconnect on exit"
kill "$xvfb"
# The disconnect's own time-out (10 s) comes first.
within 250 eval '! kill -0 "$app" 2>/dev/null' || fail "still running after the display ended"
wait "$app"
status=$?
tell silent off
echo "the display ended during the shutdown: status $status"
if [ "$status" = 0 ]; then
  logged "shutdown done in " || fail "display gone: status 0 without the shutdown's end"
else
  [ "$status" = 1 ] && logged "the display's connection was lost during the shutdown" ||
    fail "display gone: status $status, and the log does not say why: $(tail -n 3 "$work/display.out")"
fi
echo PASS
