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
