#!/bin/sh
# Starts the installed desktop application next to the stand-in bonding
# service of the build tree $1 (default build) on 127.0.0.1:9330, which
# reads its commands ("state 6", ...) from this terminal. Ctrl-C ends both,
# and so does the application's own exit.
#
# Whom the application runs as: started through sudo on a desktop (SUDO_USER
# and a display), it runs as that desktop user, on the user's session bus,
# so that the user's panel shows its tray icon and the user's notification
# daemon its notices; building and installing stay root's. Started by root
# itself on a display, it uses root's session bus, or a bus of its own that
# ends with the run. Without a display it runs inside a virtual one with a
# session bus of its own, and saves a screenshot of the window as
# build/window.png once the page shows the service's state.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
ui=/usr/share/zuzazuzeza/braidnet_ui
logs=/usr/share/zuzazuzeza/logs

say() { echo "run: $*" >&2; }

if [ "$build" = "--headless" ]; then
  started=$(date +%s)
  "$ui" </dev/null >"$2" 2>&1 &
  app=$!
  trap 'kill $app 2>/dev/null' INT TERM
  # The run's log is the first one newer than the start; wait up to 30 s for
  # the page to show the service's state.
  i=0
  until log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newermt "@$((started - 1))" | head -n 1) &&
    [ -n "$log" ] && grep -q "page shows the state" "$log"; do
    i=$((i + 1))
    if [ $i -ge 300 ] || ! kill -0 $app 2>/dev/null; then break; fi
    sleep 0.1
  done
  # The text is set before the line is logged: give the view a moment to paint it.
  sleep 0.5
  window=$(xdotool search --onlyvisible --pid $app 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ] && import -window "$window" build/window.png; then
    say "the window is running on a virtual display: screenshot in build/window.png"
  else
    say "no window to take a screenshot of; see the log in $logs"
  fi
  wait $app
  exit 0
fi

standin="$build/standins/service/braidnet_standin_service"
[ -x "$standin" ] || { say "no $standin: build first (sh scripts/build.sh $build)"; exit 1; }
display=""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then display=yes; fi

# The desktop user behind sudo, when there is a display to show the window on.
user=""
if [ "$(id -u)" = 0 ] && [ -n "$display" ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  user="$SUDO_USER"
fi

app="" service="" bus=""
stop() {
  for pid in $app $service $bus; do kill "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The stand-in reads this terminal (an asynchronous command's standard input
# would otherwise be /dev/null); the requests it receives go to its log.
# The app's own output goes to a file too, so that it does not run through
# what is typed.
requests="$build/standin_service.log"
output="$build/braidnet_ui.out"
if [ ! -w "$build" ]; then
  requests="${TMPDIR:-/tmp}/braidnet_standin_service.$$.log"
  output="${TMPDIR:-/tmp}/braidnet_ui.$$.out"
fi
exec 3<&0
"$standin" --port 9330 --requests "$requests" <&3 &
service=$!
exec 3<&-
cat >&2 <<EOF
run: the stand-in bonding service listens on 127.0.0.1:9330 and takes commands
run: typed here, one a line: "state 2" logged in, "state 6" connected; the other
run: states are 0 LOGGED_OUT, 1 LOGGING_IN, 3 AUTO_CONNECTING, 4 CONNECTING,
run: 5 DISCONNECTING, 7 OVERLIMIT (its requests are logged in $requests).
run: Ctrl-C ends the run.
EOF

status=0
if [ -z "$display" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh scripts/start.sh --headless "$output" </dev/null &
  app=$!
elif [ -n "$user" ]; then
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
  as_user() {
    exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
      env -C "${home:-/}" -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND \
      -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
      HOME="${home:-/}" USER="$user" LOGNAME="$user" ${runtime:+XDG_RUNTIME_DIR="$runtime"} "$@"
  }
  if [ -z "$address" ]; then
    say "no session bus of $user found ($runtime/bus): the app runs on a bus of its own," \
      "where no panel shows its tray icon"
    set -- $(as_user dbus-daemon --session --fork --print-address=1 --print-pid=1)
    address="$1" bus="$2"
  fi
  say "braidnet_ui runs as $user; its log is in ~$user/.local/state/zuzazuzeza/"
  as_user DBUS_SESSION_BUS_ADDRESS="$address" "$ui" </dev/null >"$output" 2>&1 &
  app=$!
else
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # Without a session bus GLib would start one that outlives the run.
    set -- $(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    DBUS_SESSION_BUS_ADDRESS="$1" bus="$2"
    export DBUS_SESSION_BUS_ADDRESS
    say "no session bus: the app runs on a bus of its own, where no panel shows its tray icon"
  fi
  [ "$(id -u)" = 0 ] && say "braidnet_ui runs as root: the panel of a desktop user shows no tray icon" \
    "of it (start scripts/start.sh as that user, or this run through sudo)"
  "$ui" </dev/null >"$output" 2>&1 &
  app=$!
fi
wait $app || status=$?
app=""
say "braidnet_ui ended with status $status (its output is in $output)"
exit $status
