#!/bin/sh
# The installed program pulls the message feed as a new user would: the test
# CA installed as its cacert.pem, the stand-in service on 127.0.0.1:9330
# reporting the message server stand-in's https URL with pulling on and
# then request data, and the notification daemon stand-in on the session
# bus. Within about 20 s the server has the POST, the daemon shows the
# message's title and the page receives "setNewsEvents" with the message.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings and
# cacert.pem back afterwards. $2 is the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
. "$(dirname "$0")/messageserverstandin.sh"
standin="$build/standins/service/braidnet_standin_service"

fail() {
  echo "FAIL: $*"
  show_tails 40 "$work/service.out" "$work/server.out" "${log:-}"
  exit 1
}

install_build "$build"
use_test_ca

registered && fail "another instance owns net.braidnet.Braidnet"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

# The notification daemon stand-in.
/usr/bin/python3 -m dbusmock --template notification_daemon \
  -p '{"capabilities":"body body-markup actions"}' > /dev/null 2>&1 &
running="$!"
notify_calls() {
  gdbus call --session --dest org.freedesktop.Notifications \
    --object-path /org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.GetCalls \
    2>/dev/null
}
within 100 notify_calls > /dev/null || fail "the notification daemon stand-in did not start"

# The message server stand-in with one message to show at once.
cat > "$work/answer.json" <<'JSON'
[{"id": 915, "topic": "marketing", "type": "notification-popup",
  "message": {"show_local_notification": true, "content_tag": "feedcheck",
              "title": "Feed check title", "subtitle": "Fresh & new"}}]
JSON
start_message_server "$work/answer.json"

# The stand-in service, fed through a pipe.
start_standin_service
echo "set report_vendor_remote_settings {\"newsMessagingUrl\": \"https://127.0.0.1:$port\", \"shouldPullNewsEvents\": true}" >&3

start_program
within 300 grep -q "page received setNewsEvents" "$log" || fail "the page got no setNewsEvents"

# The service reports the request data once the program follows it; it
# pulls about 15 s after the first report.
posted() { grep -q '^request .*"path": "/api/1.0/messages"' "$work/server.out"; }
n=0
until posted; do
  n=$((n + 1))
  [ $n -ge 40 ] && fail "the message server got no POST"
  echo 'push report_request_post_data {"braidnetData": {"user": "new-user"}}' >&3
  sleep 1
done
grep '^request ' "$work/server.out" | grep -q '"body": "{\\"braidnetData\\":{\\"user\\":\\"new-user\\"}}\\n"' ||
  fail "the POST body: $(grep '^request ' "$work/server.out")"
within 100 sh -c "[ \$(grep -c 'page received setNewsEvents' '$log') -ge 2 ]" ||
  fail "the page did not get the pulled list"
within 100 sh -c "gdbus call --session --dest org.freedesktop.Notifications \
  --object-path /org/freedesktop/Notifications --method org.freedesktop.DBus.Mock.GetCalls |
  grep -q 'Feed check title'" || fail "the daemon did not show the message: $(notify_calls)"
notify_calls | grep -q 'Fresh &amp; new' || fail "the body: $(notify_calls)"
grep -q "showing notification" "$log" || fail "the log does not show the notification"
grep -q "new-user" "$log" && fail "the request data reached the log"

"$ui" exit < /dev/null > /dev/null 2>&1
wait "$app"
status=$?
running=$(echo "$running" | sed "s/\b$app\b//")
[ $status = 0 ] || fail "the program ended with $status"
echo ok
