#!/bin/sh
# The installed program's notifications, for real, with the stand-in service
# on 127.0.0.1:9330 and the notification daemon stand-in: logged in, then
# connected, gives "Braidnet Connected" / "Ready to start streaming" about
# two seconds later; with pair requests switched on, a peer's request gives
# a notice with Accept and Decline, and Accept makes the service receive the
# pairing answer, after which the notice is closed.
# Runs inside a session bus of its own; installs the build tree $1 into the
# installed paths first and puts the user's settings back afterwards. $2 is
# the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
standin="$build/standins/service/braidnet_standin_service"
probe="/usr/bin/python3 $source/tests/desktopui/notifyprobe.py"
uuid="5f0c7a1e-3b9d-4c2a-8e61-0d4b2f7a9c13"

fail() {
  echo "FAIL: $*"
  $probe calls 2>&1
  show_tails 60 "$work/service.out" "${log:-}"
  exit 1
}

install_build "$build"

shown() { $probe calls 2>/dev/null | grep -qF "$1"; }
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

/usr/bin/python3 -m dbusmock --template notification_daemon \
  -p '{"capabilities":"body body-markup actions"}' > "$work/daemon.out" 2>&1 &
running="$!"
within 100 owned org.freedesktop.Notifications || fail "the notification daemon did not start"

mkfifo "$work/service.in"
"$standin" --port 9330 --state 2 < "$work/service.in" > "$work/service.out" 2>&1 &
running="$running $!"
exec 3> "$work/service.in"
within 50 grep -q "^listening 9330" "$work/service.out" || fail "the stand-in service did not start"

"$ui" autorun < /dev/null > /dev/null 2>&1 &
app=$!
running="$running $app"
within 100 grep -q '^received \["request_networks"' "$work/service.out" ||
  fail "the notifications did not subscribe"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)

# Logged in, then connected: the notice comes after its delay.
tell state 6
connected_at=$(date +%s%N)
within 100 shown "Braidnet Connected	Ready to start streaming" || fail "no connect notice"
waited=$(( ($(date +%s%N) - connected_at) / 1000000 ))
[ "$waited" -ge 1500 ] || fail "the connect notice came after $waited ms"

# A pair request with its buttons; Accept answers the service.
tell push report_vendor_local_settings '{"duoIncomingPairingRequests_alerts": true}'
tell push report_networkshare_auth_request "{\"uuid\":\"$uuid\",\"display_name\":\"Laptop\"}"
within 100 shown '"Laptop" would like to share' || fail "no pair request notice"
line=$($probe calls | grep -F '"Laptop" would like to share')
echo "$line" | cut -f 4 | grep -qx "default,Accept,Decline" || fail "buttons: $line"
$probe invoke "$(echo "$line" | cut -f 1)" Accept || fail "ActionInvoked"
within 100 received_line "[\"allow_networksharing_pair\",{\"allow\":true,\"uuid\":\"$uuid\"},\"braidnet_sdk\"]" ||
  fail "the service got no pairing answer"
within 50 grep -q "accept succeeded: $uuid" "$log" || fail "no accept in the log"
within 50 grep -q "networkshare_pairrequest_$uuid closed" "$log" || fail "the notice was not closed"

echo PASS
