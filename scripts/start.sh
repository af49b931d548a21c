#!/bin/sh
# Usage: start.sh [--gtk3] [BUILD]
# Starts the installed desktop application (braidnet_ui, or braidnet_ui_gtk3
# with --gtk3) next to the stand-in bonding service of the build tree BUILD
# (default build) on 127.0.0.1:9330, which reads its commands ("state 6",
# ...) from this terminal. Ctrl-C ends the run, and so do the application's
# own exit and the stand-in's ("quit"); nothing started here stays, and
# every exit says where the application's output and the stand-in's
# requests are. While another run (or another program) holds that port,
# the run says so and ends with status 1 before it starts anything.
#
# Whom the application runs as: started through sudo on a desktop (SUDO_USER
# and a display), it runs as that desktop user, on the user's session bus,
# so that the user's panel shows its tray icon and the user's notification
# daemon its notices; building and installing stay root's. Otherwise it runs
# as the caller, on the caller's session bus, or on a bus of its own when
# there is none (GLib would start one that outlives the run). Without a
# display it runs on a virtual one (Xvfb) and saves a screenshot of the
# window as window.png in the build tree once the page shows the service's
# state.
#
# What the run writes (the app's output, the stand-in's log of requests and
# the screenshot) goes into the build tree. Through sudo, those files are
# made the desktop user's, so that the user's own later runs write them too
# although the tree is root's; where the caller can't write them, they go to
# the caller's own ~/.local/state/zuzazuzeza/ instead.
set -eu
cd "$(dirname "$0")/.."
name=braidnet_ui build=build gtk3=""
for arg in "$@"; do
  case "$arg" in
    --gtk3) name=braidnet_ui_gtk3 gtk3=yes ;;
    -*) echo "usage: start.sh [--gtk3] [BUILD]" >&2; exit 2 ;;
    *) build="$arg" ;;
  esac
done
ui="/usr/share/zuzazuzeza/$name"
standin="$build/standins/service/braidnet_standin_service"

. scripts/standinport.sh

# The command that builds and installs what this run starts: the run
# command, with the same arguments, for the build tree it builds.
if [ "$build" = build ]; then
  builder="sh scripts/run.sh${gtk3:+ --gtk3}"
else
  builder="sh scripts/build.sh $build run"
fi
# Through sudo, or as an ordinary user, the builder runs through sudo.
[ "$(id -u)" = 0 ] && [ -z "${SUDO_USER:-}" ] || builder="sudo $builder"
[ -x "$standin" ] || { say "no $standin: build and install first ($builder)"; exit 1; }
[ -x "$ui" ] || { say "no $ui: build and install first ($builder)"; exit 1; }

port_free_or_end

app="" service="" bus="" xvfb="" work="" output=""
# The app's own bound on its shutdown, in seconds: it has ended by then.
app_bound=20
# The app first: it ends as its exit command does (its last save, the
# disconnect the service's settings ask for at exit), which needs the
# stand-in, the bus and the display still there. Then the rest. Nothing cuts
# the stop short: the signals of a closed terminal, a logout or a second
# Ctrl-C come while it waits for the app, and an exit of the shell then
# would leave the rest running. Nor does the loss of the run's output (a run
# piped to tee, which the closed terminal ends first): its next message
# would end the shell by SIGPIPE; from here on, messages with nowhere to go
# are dropped.
stopping() {
  trap '' HUP TERM PIPE
  trap 'say "stopping: waiting for $name to end (up to $app_bound s), then for the rest of the run"' INT
}
stop() {
  stopping
  set +e
  if [ -n "$app" ] && kill "$app" 2>/dev/null; then
    # A look the terminal's Ctrl-C cut short only means one more.
    i=0
    until ended "$app"; do
      if [ $i -ge $((app_bound * 10 + 20)) ]; then
        say "$name did not end within its own bound: killed"
        kill -KILL "$app"
        break
      fi
      i=$((i + 1))
      sleep 0.1
    done
  fi
  for pid in $service $bus $xvfb; do kill "$pid" 2>/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
  [ -z "$output" ] || say "$name's output is in $output, the stand-in's requests in $requests"
}
trap stop EXIT
trap 'stopping; exit 129' HUP
trap 'stopping; exit 130' INT
trap 'stopping; exit 143' TERM
trap 'stopping; exit 141' PIPE

headless=""
[ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || headless=yes

# The desktop user behind sudo: the run's files are theirs.
owner=""
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  owner="$SUDO_USER"
fi
# Hands |file| to the desktop user behind sudo; never through a link.
give() {
  [ -n "$owner" ] && [ -f "$1" ] && [ ! -L "$1" ] && chown -h "$owner:" "$1" || true
}
# Whether this run may write |file|: an existing one, or a new one in its folder.
can_write() {
  if [ -e "$1" ] || [ -L "$1" ]; then [ -w "$1" ]; else [ -w "$(dirname "$1")" ]; fi
}
out="$build"
for file in braidnet_ui.out standin_service.log ${headless:+window.png}; do
  can_write "$out/$file" && continue
  # The app's own folder for this user, private as the app makes it.
  out="${XDG_STATE_HOME:-$HOME/.local/state}/zuzazuzeza"
  (umask 077 && mkdir -p "$out")
  break
done
requests="$out/standin_service.log"
output="$out/braidnet_ui.out"
touch "$requests" "$output"
give "$requests"
give "$output"
work=$(mktemp -d)

# The stand-in reads this terminal (an asynchronous command's standard input
# would otherwise be /dev/null). In a session of its own, the terminal's
# Ctrl-C does not reach it: the run's end stops it once the app has ended,
# whose shutdown may still ask it to disconnect.
exec 3<&0
setsid "$standin" --port $port --requests "$requests" <&3 &
service=$!
exec 3<&-
# A process of this run that has ended (an ended child not yet waited for
# counts as ended).
ended() { [ ! -r "/proc/$1/stat" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
# Waits up to 5 s for the stand-in to listen: taken in the meantime, the
# port makes it end before the app starts.
listening() {
  for inode in $(port_listeners); do
    [ -n "$(find "/proc/$service/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] && return 0
  done
  return 1
}
i=0
until listening || ended $service || [ $i -ge 100 ]; do
  i=$((i + 1))
  sleep 0.05
done
if ended $service; then
  status=0
  wait $service || status=$?
  service="" output=""
  [ $status != 1 ] || port_taken
  say "the stand-in service ended with status $status"
  exit 1
fi
cat >&2 <<EOF
run: the stand-in bonding service listens on 127.0.0.1:9330 and takes commands
run: typed here, one a line: "state 2" logged in, "state 6" connected; the other
run: states are 0 LOGGED_OUT, 1 LOGGING_IN, 3 AUTO_CONNECTING, 4 CONNECTING,
run: 5 DISCONNECTING, 7 OVERLIMIT (its requests are logged in $requests).
run: Ctrl-C ends the run, and so does "quit".
EOF

if [ -n "$headless" ]; then
  # -displayfd picks a free display number and writes it when ready. In a
  # session of its own, as the stand-in: a closed terminal's hangup would
  # make it drop the app's connection while the app shuts down. -noreset: a
  # server that resets when its last client leaves drops the connections
  # being set up then (the screenshot's, the app's at a restart).
  setsid Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp -noreset 4>"$work/display" 2>/dev/null &
  xvfb=$!
  i=0
  until [ -s "$work/display" ]; do
    i=$((i + 1))
    [ $i -lt 200 ] || { say "Xvfb did not start"; exit 1; }
    sleep 0.05
  done
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  # Nobody's panel is on that display: the run keeps to a bus of its own.
  unset DBUS_SESSION_BUS_ADDRESS
fi

# The desktop user behind sudo, when there is a desktop to show the window on.
user=""
[ -n "$headless" ] || user="$owner"

if [ -n "$user" ]; then
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  runtime="/run/user/$uid"
  [ -d "$runtime" ] && [ "$(stat -c %u "$runtime")" = "$uid" ] || runtime=""
  # sudo keeps the display (and XAUTHORITY) but not the session bus; the
  # desktop's bus is the user's runtime folder's, unless sudo was told to
  # keep the caller's (sudo -E).
  address="${DBUS_SESSION_BUS_ADDRESS:-}"
  if [ -z "$address" ] && [ -n "$runtime" ] && [ -S "$runtime/bus" ]; then
    address="unix:path=$runtime/bus"
  fi
  # Only ever in a subshell (a background or substituted command): it
  # becomes the command, so that its process id is the command's.
  run_app() {
    exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
      env -C "${home:-/}" -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND \
      -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
      HOME="${home:-/}" USER="$user" LOGNAME="$user" ${runtime:+XDG_RUNTIME_DIR="$runtime"} "$@"
  }
  say "$name runs as $user; its log is in ~$user/.local/state/zuzazuzeza/"
else
  run_app() { exec "$@"; }
  address="${DBUS_SESSION_BUS_ADDRESS:-}"
  [ -n "$headless" ] || [ "$(id -u)" != 0 ] ||
    say "$name runs as root, where a desktop user's panel shows no tray icon of it;" \
      "start it as that user with sh scripts/start.sh, or this run through sudo"
fi
if [ -z "$address" ]; then
  [ -n "$headless" ] || say "no session bus found: the app runs on a bus of its own," \
    "where no panel shows its tray icon"
  set -- $(run_app dbus-daemon --session --fork --print-address=1 --print-pid=1)
  address="$1" bus="$2"
fi
touch "$work/started"
run_app env DBUS_SESSION_BUS_ADDRESS="$address" "$ui" </dev/null >"$output" 2>&1 &
app=$!

if [ -n "$headless" ]; then
  # The run's log is the first one newer than the start; wait up to 30 s for
  # the page to show the service's state.
  logdirs="/usr/share/zuzazuzeza/logs ${XDG_STATE_HOME:-$HOME/.local/state}/zuzazuzeza"
  i=0
  until log=$(find $logdirs -name 'ZuzazuzeZA_*.log_0' -newer "$work/started" 2>/dev/null | head -n 1) &&
    [ -n "$log" ] && grep -q "page shows the state" "$log"; do
    i=$((i + 1))
    if [ $i -ge 300 ] || ! kill -0 $app 2>/dev/null; then break; fi
    sleep 0.1
  done
  # The text is set before the line is logged: give the view a moment to paint it.
  sleep 0.5
  window=$(xdotool search --onlyvisible --pid $app 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ] && import -window "$window" "$out/window.png"; then
    give "$out/window.png"
    say "the window is running on a virtual display: screenshot in $out/window.png"
  else
    say "no window to take a screenshot of; see the app's log (${log:-none yet})"
  fi
fi

# The run ends with the app, or with the stand-in (its "quit"): typed lines
# would otherwise reach nothing.
until ended $app; do
  if ended $service; then
    status=0
    wait $service || status=$?
    service=""
    say "the stand-in service ended (status $status), and the run with it"
    exit $status
  fi
  sleep 0.2
done
status=0
wait $app || status=$?
app=""
say "$name ended with status $status"
exit $status
