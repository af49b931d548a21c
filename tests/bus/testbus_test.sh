#!/bin/sh
# The tests' session bus starts none of the services installed on the
# machine. A fake notification daemon is installed the way a desktop package
# installs one (a service file in /usr/share/dbus-1/services, here beside
# the machine's own), and each bus gets one call to the daemon's name before
# the test's stand-in is up, as the end-to-end tests' first probe is made:
# - the stock session bus starts the fake, which then holds the name (what
#   the tests met on a desktop; it shows that the fake is really installed);
# - the tests' bus starts nothing, the stand-in gets the name, and none of
#   the machine's services (the fake, the accessibility bus, dconf) is
#   listed as activatable;
# - the C++ tests' private bus starts nothing when the notification manager
#   shows a notice with no daemon on the bus.
# Runs in a mount namespace of its own, in which a temporary folder is
# mounted over the service folder: nothing of it is seen outside, and it
# goes with the namespace. $1 is notification_unittests.
set -u
here=$(cd "$(dirname "$0")" && pwd)
config="$here/session.conf"
services=/usr/share/dbus-1/services
name=org.freedesktop.Notifications
path=/org/freedesktop/Notifications

bus_call() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" ${2:+"$2"} 2>/dev/null
}

# On a bus: the probe, then the stand-in. Prints "started yes|no" (whether
# the fake daemon was started) and "owner standin|other|none", and, with
# --list, the bus's activatable names one a line after "activatable".
if [ "${1:-}" = "--probe" ]; then
  work="$2"
  timeout 30 gdbus call --session --dest "$name" --object-path "$path" \
    --method org.freedesktop.DBus.Mock.GetCalls > /dev/null 2>&1
  /usr/bin/python3 -m dbusmock --template notification_daemon > /dev/null 2>&1 &
  standin=$!
  owner=none
  n=0
  while [ $n -lt 100 ]; do
    pid=$(bus_call GetConnectionUnixProcessID "$name" | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
    if [ "$pid" = "$standin" ]; then owner=standin; break; fi
    # Another owner (the fake) keeps the name for good.
    [ -n "$pid" ] && owner=other && break
    n=$((n + 1))
    sleep 0.1
  done
  if [ -s "$work/started" ]; then echo "started yes"; else echo "started no"; fi
  echo "owner $owner"
  if [ "${3:-}" = "--list" ]; then
    echo activatable
    bus_call ListActivatableNames | grep -o "'[^']*'" | tr -d "'"
  fi
  kill "$standin" 2>/dev/null
  wait "$standin" 2>/dev/null
  exit 0
fi

if [ "${1:-}" != "--inside" ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: private mount namespaces are not available"
    exit 77
  fi
  exec unshare --mount --propagation private /bin/sh "$0" --inside "$@"
fi
unittests="$2"

work=$(mktemp -d)
# The fake daemon writes its process id when it starts.
end_fake() {
  [ -f "$work/started" ] && for pid in $(cat "$work/started"); do kill "$pid" 2>/dev/null; done
  rm -f "$work/started"
}
cleanup() {
  end_fake
  umount "$services" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

# The machine's service files and the fake daemon's, in place of the folder.
# A daemon installed on the machine (dunst, say) gives way to the fake: of
# two files for one name the bus would start either.
mkdir "$work/services"
for file in "$services"/*.service; do
  [ -f "$file" ] || continue
  grep -qx "Name=$name" "$file" || cp -p "$file" "$work/services/"
done
# Like a real daemon, the fake keeps the name: no one else can take it.
cat > "$work/fakedaemon.py" <<EOF
import os
from gi.repository import Gio, GLib
with open("$work/started", "a") as f:
    f.write("%d\n" % os.getpid())
Gio.bus_own_name(Gio.BusType.SESSION, "$name", Gio.BusNameOwnerFlags.NONE, None, None, None)
GLib.MainLoop().run()
EOF
cat > "$work/services/$name.service" <<EOF
[D-BUS Service]
Name=$name
Exec=/usr/bin/python3 $work/fakedaemon.py
EOF
mount --bind "$work/services" "$services" || fail "cannot mount over $services"
installed=$(sed -n 's/^Name=//p' "$services"/*.service)

dbus-run-session -- /bin/sh "$0" --probe "$work" > "$work/stock.out" 2>&1
grep -qx "started yes" "$work/stock.out" || fail "the stock session bus did not start the fake daemon"
grep -qx "owner other" "$work/stock.out" || fail "the fake daemon did not take the name"
end_fake

dbus-run-session --config-file="$config" -- /bin/sh "$0" --probe "$work" --list \
  > "$work/tests.out" 2>&1
grep -qx "started no" "$work/tests.out" || fail "the tests' bus started the fake daemon"
grep -qx "owner standin" "$work/tests.out" || fail "the stand-in did not get the name"
for service in $installed; do
  sed '1,/^activatable$/d' "$work/tests.out" | grep -qxF "$service" &&
    fail "the tests' bus can start the machine's $service"
done

"$unittests" --gtest_filter='NotificationManagerNoDaemonTest.*' > "$work/unittests.out" 2>&1 ||
  fail "the notification test without a daemon"
[ -s "$work/started" ] && fail "the C++ tests' private bus started the fake daemon"
echo ok
