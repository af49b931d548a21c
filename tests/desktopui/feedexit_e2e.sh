#!/bin/sh
# The installed program pulls a feed of 3,000 messages that are all due,
# beside a notification daemon that answers each show 1 s late: asked to
# exit while the messages are being shown, it ends within 3 s; at the next
# start (a daemon answering at once) the messages the first run did not get
# shown are shown, so that between the two runs every one has been.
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

fail() {
  echo "FAIL: $*"
  for f in "$work/service.out" "$work/daemon.out" "${log:-}"; do
    [ -n "$f" ] && [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
  exit 1
}
shows() { grep -c '^notify ' "$work/$1" 2>/dev/null; }

install_build "$build"
use_test_ca
registered && fail "another instance owns net.braidnet.Braidnet"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

# Every message is due and has its own id and tag.
serve_due_feed "$messages"

# First run: a daemon answering 1 s late; exit once the first show is in.
start_slow_daemon 1000 first.rec
start_and_pull
within 300 sh -c "[ \$(grep -c '^notify ' '$work/first.rec') -ge 1 ]" || fail "no message reached the daemon"
exit_program
first=$(shows first.rec)
echo "exit with $messages messages due took $took ms; $first shown before it"
[ "$took" -le $((3000 * time_factor)) ] || fail "exit took $took ms"
[ "$first" -lt "$messages" ] || fail "every message was shown before the exit"

# Second run: the rest is shown.
stop_slow_daemon
start_slow_daemon 0 second.rec
start_and_pull
within 600 sh -c "[ \$(grep -c '^notify ' '$work/second.rec') -ge $((messages - first)) ]" ||
  fail "the second run showed $(shows second.rec) of the $((messages - first)) left"
all=$(cat "$work/first.rec" "$work/second.rec" | sed -n 's/^notify [0-9]* \(Feed [0-9]*\)	.*/\1/p' | sort -u | wc -l)
[ "$all" = "$messages" ] || fail "$all different messages were shown in the two runs"
exit_program
echo PASS
