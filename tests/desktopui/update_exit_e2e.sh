#!/bin/sh
# The update hand-off of the installed program, for real, beside the
# stand-in service, with stand-in pkexec, apt and xdg-open: the page asks for the update (twice: the second
# starts nothing) and for an external link, which opens without waiting for
# the upgrade; Exit from the tray ends the program within a few seconds
# while the upgrade still runs; when the upgrade ends, the relaunched program
# becomes the primary instance and serves its page on 9550, and the updater
# has closed its window and ended. Then the same with the program killed
# (-9) during the upgrade: the updater still ends.
# Runs in a private mount namespace in which the install folder is a
# temporary one with the build tree $1 installed into it and a test page in
# place of the page; needs a display and a session bus. $2 is the source
# tree.
set -u
build="$1"
source="$2"
install=/usr/share/zuzazuzeza

if [ "${3:-}" != "--inside" ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: private mount namespaces are not available"
    exit 77
  fi
  exec unshare --mount --propagation private /bin/sh "$0" "$build" "$source" --inside
fi

work=$(mktemp -d)
running=""
cleanup() {
  for pid in $running; do kill -9 "$pid" 2>/dev/null; done
  umount "$install" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$install"/logs/*.log_*; do
    [ -f "$f" ] && { echo "--- $f"; grep -v -e 'ws_server' -e 'protocol_event' "$f" | tail -n 40; }
  done
  exit 1
}
. "$(dirname "$0")/waiting.sh"
# Ended: gone, or a zombie nobody has collected yet.
dead() {
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -z "$state" ] || [ "${state#Z}" != "$state" ]
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
probe="/usr/bin/python3 $source/tests/desktopui/trayprobe.py"
logged() { cat "$install"/logs/"$1"_*.log_* 2>/dev/null | grep -qF -- "$2"; }
# How many pages (one per program run) have started polling.
pages_polling() { [ "$(cat "$install"/logs/ZuzazuzeZA_*.log_* 2>/dev/null | grep -c 'test page polling')" -ge "$1" ]; }
serves_page() { curl -sf "http://127.0.0.1:9550/index.html" 2>/dev/null | grep -q 'update-test-page'; }
# The process that owns the primary instance's name.
primary_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID net.braidnet.Braidnet 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
# The updater waiting in the stand-in pkexec: the parent of pkexec's shell.
updater_pid() { ps -o ppid= -p "$(cat "$work/pkexec.ppid")" | tr -d ' '; }
update_window_of() { xdotool search --onlyvisible --pid "$1" --name '^Braidnet Update$' >/dev/null 2>&1; }
. "$(dirname "$0")/commandpage.sh"

ss -Hltn 'sport = :9550' | grep -q . && fail "port 9550 is taken"
owned net.braidnet.Braidnet && fail "another instance owns net.braidnet.Braidnet"

mkdir -p "$work/install" "$work/bin"
mount --bind "$work/install" "$install" || fail "bind mount"
cmake --install "$build" > "$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "install"; }
mkdir -p "$install/logs"

install_command_page "$install/files" update-test-page

# Stand-ins: pkexec waits for "go", apt and xdg-open write down their calls.
cat > "$work/bin/pkexec" <<STANDIN
#!/bin/sh
echo \$PPID > "$work/pkexec.ppid"
printf '%s\n' "\$@" >> "$work/pkexec.args"
while [ ! -e "$work/go" ]; do [ -d "$work" ] || exit 1; sleep 0.05; done
[ "\$1 \$2" = "--user root" ] || exit 127
shift 2
exec "\$@"
STANDIN
cat > "$work/bin/apt" <<STANDIN
#!/bin/sh
echo "\$*" >> "$work/apt.calls"
STANDIN
cat > "$work/bin/xdg-open" <<STANDIN
#!/bin/sh
echo "\$*" >> "$work/opened"
STANDIN
chmod +x "$work/bin/pkexec" "$work/bin/apt" "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

/usr/bin/python3 "$source/standins/watcher/statusnotifierwatcher.py" --record "$work/registrations" &
running="$!"
# The stand-in service, kept waiting on its input, so the programs run as
# they would beside the real one.
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
start_standin_service "$build/standins/service/braidnet_standin_service"
within 50 owned org.kde.StatusNotifierWatcher || fail "the stand-in watcher did not start"

# 1. Update, a second update, a link, then Exit.
"$install/braidnet_ui" < /dev/null > /dev/null 2>&1 &
app=$!
running="$running $app"
within 150 pages_polling 1 || fail "the page did not load"
within 50 owned "org.kde.StatusNotifierItem-$app-1" || fail "no tray"

send doNativeUpdate
within 100 test -s "$work/pkexec.args" || fail "the upgrade did not start"
updater=$(updater_pid)
[ -n "$updater" ] || fail "no updater process"
running="$running $updater"
within 50 update_window_of "$updater" || fail "no updater window"
within 50 logged ZuzazuzeZA "Command output:" || fail "the updater's start did not return"
send doNativeUpdate
within 100 logged BraidnetUpdater "another update is running" || fail "no refusal of a second update"
send windowOpenExternal '{"url": "https://example.com/update-test"}'
within 50 grep -qxF "https://example.com/update-test" "$work/opened" 2>/dev/null ||
  fail "the link waited behind the upgrade"
[ "$(grep -c -- '--user' "$work/pkexec.args")" = 1 ] || fail "a second upgrade started"

$probe "org.kde.StatusNotifierItem-$app-1" click 6 || fail "click on Exit"
within 50 dead "$app" || fail "the program did not end within 5 s of Exit"
logged ZuzazuzeZA "abandoning command" && fail "a command was still running at the exit"
dead "$updater" && fail "the updater ended with the program"

touch "$work/go"
within 100 dead "$updater" || fail "the updater (and its window) stayed after the upgrade"
within 150 owned net.braidnet.Braidnet || fail "the relaunched program is not the primary instance"
new=$(primary_pid)
[ -n "$new" ] && [ "$new" != "$app" ] || fail "no relaunched program"
running="$running $new"
within 150 serves_page || fail "the relaunched program does not serve its page"
within 150 pages_polling 2 || fail "the relaunched page did not load"
[ "$(cat "$work/apt.calls")" = "update
install braidnet braidnetui -y" ] || fail "apt calls: $(cat "$work/apt.calls")"

# 2. The program killed during the upgrade: the updater still ends.
rm -f "$work/go" "$work/pkexec.args"
within 150 owned "org.kde.StatusNotifierItem-$new-1" || fail "no tray of the relaunched program"
send doNativeUpdate
within 100 test -s "$work/pkexec.args" || fail "the second upgrade did not start"
updater=$(updater_pid)
[ -n "$updater" ] || fail "no second updater process"
running="$running $updater"
kill -9 "$new"
touch "$work/go"
within 100 dead "$updater" || fail "the updater did not end after the program was killed"
# It relaunched the program once more.
within 150 owned net.braidnet.Braidnet || fail "no program after the second update"
last=$(primary_pid)
[ -n "$last" ] && running="$running $last"
echo ok
exit 0
