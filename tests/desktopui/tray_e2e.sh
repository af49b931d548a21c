#!/bin/sh
# The installed program's tray, for real, with the stand-in watcher and the
# stand-in service on 127.0.0.1:9330, the interface language saved as "de":
# the watcher gets the tray's bus name; the menu holds the six German
# labels; "startup_connect" makes exactly one start-up connect however many
# settings reports come; connected, the title names the server, Connect is
# disabled and Disconnect enabled, and the layout change is announced; the
# states and the kill switch set the icons; Connect from the menu sends the
# connect request; Exit, with "disconnect_on_exit" on, disconnects with
# "desktop_exit" and ends the program with status 0.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths first and puts the user's settings back
# afterwards. $2 is the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
standin="$build/standins/service/braidnet_standin_service"
watcher="$source/standins/watcher/statusnotifierwatcher.py"
probe="/usr/bin/python3 $source/tests/desktopui/trayprobe.py"

fail() {
  echo "FAIL: $*"
  show_tails 60 "$work/service.out" "${log:-}"
  exit 1
}

install_build "$build"
# A plain settings document is read as well as an encrypted one.
echo '{"lastLanguage": "de"}' > "$settings"

received() { grep -c "^received \[\"$1\"" "$work/service.out"; }
is() { [ "$($probe "$name" "$1")" = "$2" ]; }
entry() { $probe "$name" layout | awk -F '\t' -v id="$1" '$1 == id { print $2 "|" $3 }'; }
entry_is() { [ "$(entry "$1")" = "$2" ]; }
logged() { grep -q "$1" "$log"; }
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"

# The stand-in service, fed through a pipe.
mkfifo "$work/service.in"
"$standin" --port 9330 --state 2 < "$work/service.in" > "$work/service.out" 2>&1 &
running="$!"
exec 3> "$work/service.in"
within 50 grep -q "^listening 9330" "$work/service.out" || fail "the stand-in service did not start"
tell set report_connection_settings '{"startup_connect": true, "disconnect_on_exit": true}'
tell set report_connected_server \
  '{"country": "de", "city": "frankfurt", "num": "12", "displayName": "Frankfurt #12"}'

/usr/bin/python3 "$watcher" --record "$work/registrations" &
running="$running $!"
within 50 owned org.kde.StatusNotifierWatcher || fail "the stand-in watcher did not start"

# The program, without a window on screen.
"$ui" autorun < /dev/null > /dev/null 2>&1 &
app=$!
running="$running $app"
name="org.kde.StatusNotifierItem-$app-1"
within 100 grep -qx "$name" "$work/registrations" 2>/dev/null ||
  fail "the watcher did not get $name"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
gdbus monitor --session --dest "$name" > "$work/signals" 2>&1 &
running="$running $!"

# One start-up connect, however many settings reports come.
within 100 [ "$(received server_auto_connect)" = 1 ] || fail "no start-up connect"
for n in 1 2 3; do
  tell push report_connection_settings '{"startup_connect": true, "disconnect_on_exit": true}'
done

# Connected: the title names the server, only Disconnect can be clicked.
within 100 is title 'Braidnet Connected\r\nFrankfurt #12' ||
  fail "title: $($probe "$name" title)"
within 50 entry_is 2 "0|Verbinden" || fail "Connect: $(entry 2)"
within 50 entry_is 3 "1|Trennen" || fail "Disconnect: $(entry 3)"
within 50 grep -q "LayoutUpdated" "$work/signals" || fail "no LayoutUpdated"
is icon quillmarsh-braidnetui || fail "connected icon: $($probe "$name" icon)"

# The six German labels; leaving would disconnect.
$probe "$name" layout | tail -n +2 | cut -f 1,3 > "$work/labels"
printf '%s\t%s\n' 1 Anzeigen 2 Verbinden 3 Trennen 4 "Protokolle erstellen" \
  5 "Beenden und Dienst stoppen" 6 "Trennen und beenden" > "$work/expected"
cmp -s "$work/labels" "$work/expected" || { cat "$work/labels"; fail "labels"; }

# The states and the kill switch set the icons.
tell state 2
within 50 is icon quillmarsh-braidnetui-inactive || fail "logged-in icon: $($probe "$name" icon)"
within 50 is title "Braidnet Logged In" || fail "logged-in title: $($probe "$name" title)"
tell push report_privacy_settings '{"killswitch": true}'
within 50 is icon quillmarsh-braidnetui-killswitch || fail "kill-switch icon"
tell state 7
within 50 is title "Braidnet Overlimit" || fail "over-limit title"
is icon quillmarsh-braidnetui-killswitch || fail "over-limit icon"
tell push report_privacy_settings '{"killswitch": false}'
tell state 2
within 50 is icon quillmarsh-braidnetui-inactive || fail "icon after the kill switch"

# A state number outside the table is not shown as a state, whatever its
# low 32 bits say.
tell state 6
within 50 is title 'Braidnet Connected\r\nFrankfurt #12' || fail "connected: $($probe "$name" title)"
tell state 4294967302
within 50 is title "Braidnet Unknown" || fail "title of 4294967302: $($probe "$name" title)"
tell state 2
within 50 is title "Braidnet Logged In" || fail "logged in again: $($probe "$name" title)"

# Connect from the menu.
within 50 entry_is 2 "1|Verbinden" || fail "Connect when logged in: $(entry 2)"
$probe "$name" click 2 || fail "click on Connect"
within 50 [ "$(received server_auto_connect)" = 2 ] || fail "no connect from the menu"
received_line '["server_auto_connect",{"server":"auto"},"braidnet_sdk"]' ||
  fail "the connect request"
within 100 is title 'Braidnet Connected\r\nFrankfurt #12' || fail "not connected again"
[ "$(received server_auto_connect)" = 2 ] || fail "$(received server_auto_connect) connects"

# Exit: the disconnect on exit, then the end with status 0.
$probe "$name" click 6
wait "$app"
status=$?
running=$(echo "$running" | sed "s/\b$app\b//")
[ $status = 0 ] || fail "the program ended with $status"
received_line '["server_disconnect",{"extendedDisconnectReason":"desktop_exit"},"braidnet_sdk"]' ||
  fail "no disconnect on exit"
logged "disconnecting on exit" || fail "the log has no disconnect on exit"
echo ok
