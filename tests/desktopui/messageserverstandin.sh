# Sourced, after installedapp.sh, by the tests that pull the message feed.

# Installs the test CA as the program's cacert.pem; the installed one is set
# aside and put back at the end, like the settings.
cafile="$install/cacert.pem"
use_test_ca() {
  [ -f "$cafile" ] && cp -p "$cafile" "$work/saved-cacert.pem"
  trap restore_ca EXIT
  sh "$source/standins/messageserver/make_test_certs.sh" "$work/certs" || fail "no test certificates"
  cp "$work/certs/ca.pem" "$cafile"
}
restore_ca() {
  rm -f "$cafile"
  [ -f "$work/saved-cacert.pem" ] && cp -p "$work/saved-cacert.pem" "$cafile"
  put_back
}

# Starts the message server stand-in, answering every request with the file
# $1, fed through descriptor 4 and logging to $work/server.out; sets port.
start_message_server() {
  mkfifo "$work/server.in"
  /usr/bin/python3 "$source/standins/messageserver/messageserver.py" \
    --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    < "$work/server.in" > "$work/server.out" 2>&1 &
  running="$running $!"
  exec 4> "$work/server.in"
  within 100 grep -q "^listening " "$work/server.out" || fail "the message server did not start"
  port=$(sed -n 's/^listening //p' "$work/server.out")
  echo "answer 200 0 $1" >&4
  within 50 grep -q "^ok answer" "$work/server.out" || fail "the message server took no answer"
}

# Writes to $2 a feed of $1 messages that are all due, each with its own id
# and tag, titled "Feed N"; their subtitles hold markup characters.
write_due_feed() {
  /usr/bin/python3 - "$1" > "$2" <<'PY'
import json, sys
print(json.dumps([{"id": i, "topic": "marketing", "type": "notification-popup",
                   "start_date": "2020-01-01T00:00:00",
                   "message": {"show_local_notification": True, "content_tag": "tag%d" % i,
                               "title": "Feed %d" % i, "subtitle": "Message %d & more" % i}}
                  for i in range(1, int(sys.argv[1]) + 1)]))
PY
}

# The peers of a feed of $1 due messages (write_due_feed): the message
# server answering with it, and the stand-in service pointing the program
# at that server with pulls switched on.
serve_due_feed() {
  write_due_feed "$1" "$work/answer.json"
  start_message_server "$work/answer.json"
  start_standin_service
  tell set report_vendor_remote_settings \
    "{\"newsMessagingUrl\": \"https://127.0.0.1:$port\", \"shouldPullNewsEvents\": true}"
}

# Starts the program (the arguments as start_program's) and has the
# stand-in service report the request data until the program has pulled the
# feed.
start_and_pull() {
  pulls=$(grep -c '^request ' "$work/server.out")
  start_program "$@"
  n=0
  until [ "$(grep -c '^request ' "$work/server.out")" -gt "$pulls" ]; do
    n=$((n + 1))
    [ $n -ge 60 ] && fail "the message server got no POST"
    echo 'push report_request_post_data {"braidnetData": {"user": "feed-user"}}' >&3
    sleep 1
  done
}
