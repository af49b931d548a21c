#!/bin/sh
# The installed program connected to the stand-in service with
# "disconnect_on_exit" on, the service gone (its port refusing) before the
# program is ended by SIGTERM: the disconnect on exit gives up at once with
# 3845 "Unable to connect" instead of waiting out its 10 s, and the shutdown
# ends with status 0 well within that.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings back
# afterwards.
set -u
build="$1"
. "$(dirname "$0")/installedapp.sh"
standin="$build/standins/service/braidnet_standin_service"
# The disconnect's own time-out is 10 s; a refused port is known at once.
bound_ms=$((4000 * time_factor))

fail() {
  echo "FAIL: $*"
  show_tails 40 "$work/service.out" "${log:-}"
  exit 1
}
logged() { grep -q "$1" "$log"; }

install_build "$build"
registered && fail "another instance owns net.braidnet.Braidnet"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

start_standin_service
service=${running##* }
tell set report_connection_settings '{"startup_connect": false, "disconnect_on_exit": true}'
start_program env --default-signal=HUP,INT,TERM
within 100 logged "Connected to the service at" || fail "the program did not connect"
within 100 grep -q '^received \["request_connection_settings"' "$work/service.out" ||
  fail "the program did not ask for the connection settings"

# The service goes; the program keeps trying its port, which refuses.
exec 3>&-
kill "$service"
wait "$service" 2>/dev/null
running=$(echo "$running" | sed "s/\b$service\b//")
within 50 logged "The service connection closed" || fail "the program did not see the service go"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is still taken"

signal_program TERM
echo "ended in $took ms with status $status"
[ "$status" = 0 ] || fail "SIGTERM ended the program with status $status"
logged "disconnecting on exit" || fail "no disconnect on exit"
logged "failed to disconnect on exit : 3845 : Unable to connect" ||
  fail "the disconnect on exit did not end with 3845"
logged "shutdown done" || fail "no \"shutdown done\""
[ "$took" -lt "$bound_ms" ] || fail "the shutdown took $took ms (bound $bound_ms ms)"
echo PASS
