#!/bin/sh
# Runs the built braidnet_updater for real with stand-ins for the upgrade and
# the relaunch. The program runs in a private mount namespace in which the
# install folder is a temporary one (holding the stand-in braidnet_ui and the
# logs), with a PATH that holds only the stand-in pkexec, sh and apt: the real
# pkexec, apt and braidnet_ui are out of reach. Nothing outside that
# namespace sees the mount.
#
# usage: updater_e2e.sh UPDATER [SHOT_DIR]
# With SHOT_DIR, screenshots of the window while updating and after the main
# loop has ended are written there.
set -u
updater="$1"
shots="${2:-}"
install_dir=/usr/share/zuzazuzeza

if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: private mount namespaces are not available"
  exit 77
fi

work=$(mktemp -d)
reader=""
cleanup() {
  touch "$work/go" "$work/release"
  [ -n "$reader" ] && wait "$reader" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/out" ] && { echo "--- output"; cat "$work/out"; }
         for f in "$work"/install/logs/*; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
# wait_for SECONDS COMMAND...: polls COMMAND every 50 ms.
wait_for() {
  n=$(($1 * 20)); shift
  while ! "$@"; do
    n=$((n - 1)); [ $n -gt 0 ] || return 1
    sleep 0.05
  done
}
alive() { kill -0 "$1" 2>/dev/null; }
dead() { ! kill -0 "$1" 2>/dev/null; }
logfile() { ls "$work"/install/logs/BraidnetUpdater_*.log_0 2>/dev/null | head -n 1; }
# In any updater's log (a second start logs into a file of its own).
logged() { cat "$work"/install/logs/BraidnetUpdater_*.log_* 2>/dev/null | grep -qF -- "$1"; }

mkdir -p "$work/bin" "$work/install" "$install_dir"
ln -s /bin/sh "$work/bin/sh"
# pkexec: records its arguments and its parent (the shell of the command
# runner, whose parent is the updater), waits for "go", then runs the rest
# without the user switch.
cat > "$work/bin/pkexec" <<STANDIN
#!/bin/sh
echo \$PPID > "$work/pkexec.ppid"
printf '%s\n' "\$@" > "$work/pkexec.args"
while [ ! -e "$work/go" ]; do /bin/sleep 0.05; done
[ "\$1 \$2" = "--user root" ] || exit 127
shift 2
exec "\$@"
STANDIN
cat > "$work/bin/apt" <<STANDIN
#!/bin/sh
echo "\$*" >> "$work/apt.calls"
echo "standin apt \$1 done"
STANDIN
# braidnet_ui: keeps running (and its output open) until "release".
cat > "$work/install/braidnet_ui" <<STANDIN
#!/bin/sh
echo \$\$ > "$work/ui.pid"
echo "[\$*]" > "$work/ui.args"
echo "standin ui started"
while [ ! -e "$work/release" ]; do /bin/sleep 0.05; done
echo "standin ui ends"
STANDIN
chmod +x "$work/bin/pkexec" "$work/bin/apt" "$work/install/braidnet_ui"

run_updater() {
  unshare --mount --propagation private /bin/sh -c \
    'mount --bind "$1" "$2" && exec /usr/bin/env PATH="$3" "$4"' \
    sh "$work/install" "$install_dir" "$work/bin" "$updater"
}

shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; }

# The starter returns 0 at once, and a reader of its output (the
# application's command runner) sees the end then: the detached process
# keeps none of it.
( run_updater; echo $? > "$work/rc" ) 2>&1 | cat > "$work/out" &
reader=$!
wait_for 10 test -s "$work/rc" || fail "the starting process did not return"
[ "$(cat "$work/rc")" = 0 ] || fail "starting process status $(cat "$work/rc")"
wait_for 10 dead "$reader" || fail "the detached updater kept the starter's output open"
reader=""
wait_for 10 test -s "$work/pkexec.args" || fail "the upgrade did not start"

updater_pid=$(ps -o ppid= -p "$(cat "$work/pkexec.ppid")" | tr -d ' ')
[ -n "$updater_pid" ] || fail "no updater process"
[ "$(ps -o sid= -p "$updater_pid" | tr -d ' ')" = "$updater_pid" ] ||
  fail "the updater is not in a session of its own"
wait_for 10 sh -c "xdotool search --onlyvisible --pid $updater_pid --name '^Braidnet Update\$' >/dev/null" ||
  fail "no window"
win=$(xdotool search --onlyvisible --pid "$updater_pid" --name '^Braidnet Update$' | head -n 1)
xdotool getwindowgeometry "$win" | grep -q 'Geometry: 400x200' ||
  fail "window geometry: $(xdotool getwindowgeometry "$win")"
shot updating

# A second start while the upgrade runs does nothing.
( run_updater; echo $? > "$work/rc2" ) > /dev/null 2>&1
[ "$(cat "$work/rc2")" = 0 ] || fail "second starting process status $(cat "$work/rc2")"
wait_for 10 logged "another update is running, not starting a second one" ||
  fail "no refusal of a second update"
[ "$(grep -c -- '--user' "$work/pkexec.args")" = 1 ] || fail "a second upgrade started"

touch "$work/go"
wait_for 10 test -s "$work/ui.args" || fail "no relaunch"
shot relaunched
# The relaunched program keeps running; the updater, its window with it,
# ends all the same.
wait_for 10 dead "$updater_pid" || fail "the updater waited for the relaunched program"
logged "braidnet_updater finished" || fail "the main loop did not end"
alive "$(cat "$work/ui.pid")" || fail "the relaunched program is not running"
touch "$work/release"

[ "$(cat "$work/ui.args")" = "[]" ] || fail "relaunch arguments $(cat "$work/ui.args")"
printf '%s\n' --user root sh -c 'apt update && apt install braidnet braidnetui -y' > "$work/expected.args"
cmp -s "$work/expected.args" "$work/pkexec.args" || fail "pkexec arguments: $(cat "$work/pkexec.args")"
printf '%s\n' update 'install braidnet braidnetui -y' > "$work/expected.apt"
cmp -s "$work/expected.apt" "$work/apt.calls" || fail "apt calls: $(cat "$work/apt.calls")"

# The log: the updater's own lines in order, the two commands exactly; the
# relaunched program's output goes elsewhere.
log=$(grep -lF "running update command" "$work"/install/logs/BraidnetUpdater_*.log_0)
order=$(grep -nF -e "braidnet_updater started" -e "running update command" \
  -e "Executing system command: pkexec --user root sh -c 'apt update && apt install braidnet braidnetui -y'" \
  -e "standin apt install done" -e "update command completed" \
  -e "Executing system command: $install_dir/braidnet_ui </dev/null >/dev/null 2>&1 &" \
  "$log" | sed 's/^\([0-9]*\):.*/\1/' | tr '\n' ' ')
set -- $order
[ $# = 6 ] || fail "missing log lines (found lines $order)"
grep -q "braidnet_updater finished" "$log" || fail "no end line"
grep -q "standin ui" "$log" && fail "the relaunched program's output reached the log"
prev=0
for n in "$@"; do [ "$n" -gt "$prev" ] || fail "log lines out of order ($order)"; prev=$n; done
grep -q 'update command failed' "$log" && fail "a successful upgrade logged as failed"

# Without a display: status 0, one error line, no upgrade.
rm -f "$work/pkexec.args" "$work/rc"
rm -f "$work"/install/logs/*
( unset DISPLAY WAYLAND_DISPLAY; run_updater; echo $? > "$work/rc" ) > "$work/out" 2>&1
[ "$(cat "$work/rc")" = 0 ] || fail "starting process status $(cat "$work/rc") without display"
wait_for 10 logged "braidnet_updater finished" || fail "no end without a display"
logged "cannot open the display, not updating" || fail "no error line without a display"
[ -e "$work/pkexec.args" ] && fail "upgrade ran without a display"
echo "ok"
exit 0
