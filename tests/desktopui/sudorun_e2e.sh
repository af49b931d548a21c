#!/bin/sh
# The run command started through sudo from a desktop user's terminal: the
# installed program runs as that user, on the user's session bus, where the
# user's panel (gtk-sni-tray-standalone) shows its tray icon; "state 6"
# typed in that terminal turns the tray connected; Ctrl-C in it ends the
# run, says where the output is and leaves nothing of the run behind; a
# second run meanwhile, as the user or through sudo, says in one line that
# the first holds the stand-in's port and ends with status 1. Then the
# user's own run of scripts/start.sh (GTK 3 build, when built) in the tree
# that is root's: its tray comes up, it writes the output files in the
# tree, which the first run made the user's, the tray's Exit ends it, the
# end says where they are, and no temporary folder is left; "quit" typed
# into a run ends it with a line. Last, the run command typed as the user,
# in that tree and in a fresh clone, says in one line what to do.
# As root: installs the build tree $1, makes a user with a runtime folder
# (/run/user/UID), a display, a session bus and a panel of its own, and runs
# scripts/start.sh of the source tree $2 with the build tree $1 in a
# terminal (script(1)) with the environment sudo leaves (SUDO_USER, the
# display, no session bus). $3 is where the last picture of the bar goes.
set -u

if [ "${1:-}" = "--inside" ]; then
  # On the user's display (xvfb-run), still as root.
  shift
  user="$1" build="$2" source="$3" work="$4" picture="$5"
  . "$(dirname "$0")/waiting.sh"
  uid=$(id -u "$user") gid=$(id -g "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  runtime="/run/user/$uid"
  address="unix:path=$runtime/bus"
  count="/usr/bin/python3 $(dirname "$0")/colorcount.py"
  probe="/usr/bin/python3 $(dirname "$0")/trayprobe.py"
  bar=32 blue="#1565c0"
  pids="" run=""
  trap 'for p in $run $pids; do kill "$p" 2>/dev/null; done' EXIT
  fail() {
    echo "FAIL: $*"
    show_tails 30 "$work/terminal.txt" "$work/host.txt" "${log:-}"
    exit 1
  }
  # xvfb-run wrote the display's cookie into the user's ~/.Xauthority.
  chown "$user:$user" "$XAUTHORITY"
  # For a command in the background: its process id is the command's.
  as_user_bg() {
    exec setpriv --reuid="$uid" --regid="$gid" --init-groups env -i PATH=/usr/bin:/bin HOME="$home" \
      USER="$user" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="$address" "$@"
  }
  as_user() { (as_user_bg "$@"); }
  bus_names() {
    as_user gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames 2>/dev/null
  }
  item() { name=$(bus_names | grep -o 'org\.kde\.StatusNotifierItem-[0-9]*-1') && [ -n "$name" ]; }
  title_is() { [ "$(as_user $probe "$name" title 2>/dev/null | head -c "${#1}")" = "$1" ]; }
  # The screen goes to $picture; the bar at its top is counted.
  bar_is_blue() {
    import -window root "$picture" 2>/dev/null &&
      convert "$picture" -crop "1280x$bar+0+0" "$work/bar.png" 2>/dev/null || return 1
    set -- $($count "$work/bar.png" "$blue")
    [ "$1" -ge 20 ]
  }

  # The user's desktop: session bus, window manager (which keeps windows off
  # the bar), panel with its watcher.
  # The tests' own bus configuration: it starts none of the machine's
  # services (a notification daemon, the accessibility bus) on demand.
  as_user_bg dbus-daemon --config-file="$source/tests/bus/session.conf" --address="$address" \
    --nofork --nopidfile > /dev/null 2>&1 &
  pids="$!"
  within 50 [ -S "$runtime/bus" ] || fail "the user's session bus did not start"
  as_user_bg openbox --sm-disable > /dev/null 2>&1 &
  pids="$pids $!"
  within 50 eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "the window manager did not start"
  # The panel's host may ask its own watcher before the watcher has its
  # name, and then ends: it is started again.
  watching() { bus_names | grep -q org.kde.StatusNotifierWatcher || ! kill -0 "$panel" 2>/dev/null; }
  for attempt in 1 2 3; do
    as_user_bg gtk-sni-tray-standalone --watcher --top --size "$bar" --color "#ffffff" > "$work/host.txt" 2>&1 &
    panel=$!
    within 100 watching
    kill -0 "$panel" 2>/dev/null && break
  done
  pids="$pids $panel"
  bus_names | grep -q org.kde.StatusNotifierWatcher || fail "the panel started no watcher"

  # Runs scripts/start.sh with the arguments $1 in a terminal, started by
  # the rest of the line (the environment it runs in); what is written to
  # fd 3 is typed into the terminal. A command started in the background
  # ignores Ctrl-C; one started from a terminal does not. Waits for the
  # stand-in service and the tray icon on the user's bus.
  run_in_terminal() {
    args="$1"
    shift
    rm -f "$work/terminal.in"
    mkfifo "$work/terminal.in"
    "$@" $(kept_test_env) \
      script -qfec "sh $source/scripts/start.sh $args" /dev/null < "$work/terminal.in" > "$work/terminal.txt" 2>&1 &
    run="$!"
    exec 3> "$work/terminal.in"
    within 100 grep -q "^listening 9330" "$work/terminal.txt" || fail "the stand-in service did not start"
    within 200 item || fail "no tray icon on the user's bus"
  }

  # The run through sudo.
  run_in_terminal "$build" env -i --default-signal=INT PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    TERM=xterm LANG=C.UTF-8 DISPLAY="$DISPLAY" \
    SUDO_USER="$user" SUDO_UID="$uid" SUDO_GID="$gid" SUDO_COMMAND="/usr/bin/sh scripts/run.sh"
  log=$(ls -t "$home"/.local/state/zuzazuzeza/ZuzazuzeZA_*.log_0 2>/dev/null | head -n 1)
  [ -n "$log" ] || fail "no log in the user's own folder"
  registered() {
    as_user gdbus introspect --session --dest org.kde.StatusNotifierWatcher \
      --object-path /StatusNotifierWatcher --only-properties 2>/dev/null | grep -q "$name"
  }
  within 100 registered || fail "the panel's watcher does not have $name"
  within 100 title_is "Braidnet Logged In" || fail "title: $(as_user $probe "$name" title)"

  printf 'state 6\n' >&3
  within 50 grep -q "^ok state" "$work/terminal.txt" || fail "the stand-in did not take the typed state"
  within 100 title_is "Braidnet Connected" || fail "title: $(as_user $probe "$name" title)"
  within 100 bar_is_blue || fail "the bar shows no connected icon"

  # A second run while this one holds the stand-in's port: one line says so
  # and how to end the other run, and it ends with status 1 before its app
  # reaches the running one. As the user, the holder (root's) can't be
  # looked at; as root (a second run through sudo) it is named.
  as_user sh "$source/scripts/start.sh" "$build" < /dev/null > "$work/second.txt" 2>&1
  status=$?
  [ $status = 1 ] && [ "$(wc -l < "$work/second.txt")" = 1 ] &&
    grep -q "^run: another run (or another program) holds 127.0.0.1:9330, the stand-in service's port: end the other run (Ctrl-C in its terminal) and start this one again$" \
      "$work/second.txt" || fail "a second run of the user's ended with $status: $(cat "$work/second.txt")"
  holder=$(ss -Hltnp 'sport = :9330' | grep -o 'pid=[0-9]*' | cut -d= -f2)
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DISPLAY="$DISPLAY" SUDO_USER="$user" \
    sh "$source/scripts/start.sh" "$build" < /dev/null > "$work/second.txt" 2>&1
  status=$?
  [ $status = 1 ] && [ "$(wc -l < "$work/second.txt")" = 1 ] &&
    grep -q "^run: another run's stand-in service (braidnet_standin_service, process $holder of root) holds 127.0.0.1:9330: end that run (Ctrl-C in its terminal, or kill $holder) and start this one again$" \
      "$work/second.txt" || fail "a second run through sudo ended with $status: $(cat "$work/second.txt")"
  grep -q "showing previous window" "$log" && fail "a second run's start reached the running app"

  # Ctrl-C in the terminal ends the app as its exit command does, while the
  # stand-in still listens: connected, with the service's "disconnect_on_exit"
  # on, the app's shutdown disconnects.
  printf '%s\n' 'push report_connection_settings {"startup_connect": false, "disconnect_on_exit": true}' >&3
  within 50 grep -q "^ok push" "$work/terminal.txt" || fail "the stand-in did not send the settings"
  printf '\003' >&3
  within 100 eval '! kill -0 $run 2>/dev/null' || fail "the run did not end on Ctrl-C"
  run=""
  grep -qF '"extendedDisconnectReason":"desktop_exit"' "$build/standin_service.log" ||
    fail "the app's shutdown sent no disconnect before the run's end"
  within 50 eval '! bus_names | grep -q StatusNotifierItem' || fail "the tray icon stayed"
  ss -Hltn 'sport = :9330' | grep -q . && fail "the stand-in service is still listening"
  # Of the user's processes only the desktop's own are left: the bus, the
  # window manager and the panel.
  left() {
    others=$(ps -u "$user" -o pid=,stat=,args= | while read -r pid stat args; do
      case " $pids " in *" $pid "*) continue ;; esac
      case "$stat" in Z*) continue ;; esac
      echo "$pid $args"
    done)
    [ -z "$others" ]
  }
  within 100 left || fail "left running: $others"
  output="$build/braidnet_ui.out" requests="$build/standin_service.log"
  grep -q "output is in $output, the stand-in's requests in $requests" "$work/terminal.txt" ||
    fail "Ctrl-C did not say where the output is"
  for file in "$output" "$requests"; do
    [ "$(stat -c %U "$file")" = "$user" ] || fail "$file is not the user's"
  done
  first="$name"

  # The user's own run, in the build tree that is root's.
  [ "$(stat -c %u "$build")" = 0 ] || fail "the build tree is not root's"
  program=braidnet_ui gtk3=""
  [ -x "$build/desktopui/braidnet_ui_gtk3" ] && program=braidnet_ui_gtk3 gtk3=--gtk3
  find /tmp -maxdepth 1 -user "$user" > "$work/tmp-before.txt"
  before=$(wc -c < "$requests")
  touch "$work/second-start"
  run_in_terminal "$gtk3 $build" as_user_bg env --default-signal=INT TERM=xterm LANG=C.UTF-8
  pid=${name#org.kde.StatusNotifierItem-}
  pid=${pid%-1}
  [ "$(basename "$(readlink /proc/$pid/exe)")" = "$program" ] ||
    fail "$name is $(readlink /proc/$pid/exe), not $program"
  within 100 title_is "Braidnet Logged In" || fail "title: $(as_user $probe "$name" title)"
  as_user $probe "$name" click 6 || fail "click on Exit"
  within 100 eval '! kill -0 $run 2>/dev/null' || fail "the run did not end on the tray's Exit"
  run=""
  grep -q "output is in $output, the stand-in's requests in $requests" "$work/terminal.txt" ||
    fail "the tray's Exit did not say where the output is"
  [ "$output" -nt "$work/second-start" ] || fail "the app's output was not written to $output"
  [ "$(wc -c < "$requests")" -gt "$before" ] || fail "no requests logged in $requests"
  find /tmp -maxdepth 1 -user "$user" > "$work/tmp-after.txt"
  cmp -s "$work/tmp-before.txt" "$work/tmp-after.txt" ||
    fail "left in /tmp: $(cat "$work/tmp-after.txt")"
  [ ! -e "$home/.local/state/zuzazuzeza/braidnet_ui.out" ] || fail "the output went to the user's folder"
  within 100 left || fail "left running: $others"

  # The user's run ends with the stand-in's "quit", and says so.
  run_in_terminal "$build" as_user_bg env --default-signal=INT TERM=xterm LANG=C.UTF-8
  printf 'quit\n' >&3
  within 100 eval '! kill -0 $run 2>/dev/null' || fail "the run did not end on quit"
  run=""
  grep -q "^run: the stand-in service ended (status 0), and the run with it" "$work/terminal.txt" ||
    fail "quit ended the run without a word: $(tail -n 3 "$work/terminal.txt")"
  within 100 left || fail "left running: $others"

  # A fresh clone of the user's, nothing built: the run command says in one
  # line that it needs sudo, and offers no start command.
  mkdir "$home/clone" && cp -R "$source/scripts" "$home/clone/" && chown -R "$user:" "$home/clone" ||
    fail "cannot make the clone"
  as_user sh "$home/clone/scripts/run.sh" < /dev/null > "$work/clone-run.txt" 2>&1 &&
    fail "the run command in a fresh clone went on: $(tail -n 3 "$work/clone-run.txt")"
  [ "$(wc -l < "$work/clone-run.txt")" = 1 ] && grep -q "sudo sh scripts/run.sh" "$work/clone-run.txt" &&
    ! grep -q "start" "$work/clone-run.txt" ||
    fail "the run command in a fresh clone said: $(cat "$work/clone-run.txt")"

  # The run command typed as the user in that tree: one line says what to
  # do instead, before CMake runs. The run command builds into build/ of
  # its tree: a build tree elsewhere is that of a tree of root's with the
  # same scripts and a link to it.
  tree="$source"
  if [ "$(realpath "$build")" != "$(realpath -m "$source/build")" ]; then
    tree="$home/tree"
    mkdir "$tree" && cp -R "$source/scripts" "$tree/" && ln -s "$(realpath "$build")" "$tree/build" ||
      fail "cannot make a tree with the build tree $build"
  fi
  as_user sh "$tree/scripts/run.sh" $gtk3 < /dev/null > "$work/user-run.txt" 2>&1 &&
    fail "the user's run command went on: $(tail -n 3 "$work/user-run.txt")"
  grep -q "CMake" "$work/user-run.txt" && fail "the user's run command ran CMake: $(head -n 3 "$work/user-run.txt")"
  [ "$(wc -l < "$work/user-run.txt")" = 1 ] &&
    grep -q "run it as root: sudo sh scripts/run.sh${gtk3:+ $gtk3}; or start what is built: sh scripts/start.sh${gtk3:+ $gtk3}$" \
      "$work/user-run.txt" || fail "the user's run command said: $(cat "$work/user-run.txt")"
  echo "ok: $first, connected, a second run refused, nothing left; the user's own run of $program;" \
    "quit; the run command's hints"
  exit 0
fi

build="$1"
source="$2"
picture="$3"
. "$(dirname "$0")/installedapp.sh"
user=$(test_user braidnet-sudo)
home="" runtime=""

fail() {
  echo "FAIL: $*"
  exit 1
}
cleanup() {
  # Not stopped halfway by a signal: the user goes.
  trap '' HUP INT TERM
  # Anything of the user's still running after a failure, then the user:
  # before put_back, whose wait a process that outlives its TERM holds up
  # until the run's end kills this shell too.
  for pid in $(ps -u "$user" -o pid= 2>/dev/null); do kill "$pid" 2>/dev/null; done
  userdel --force "$user" 2>/dev/null
  put_back
  # The run's files in the build tree, which the run made the user's.
  chown -h root: "$build/braidnet_ui.out" "$build/standin_service.log" 2>/dev/null
  [ -n "$runtime" ] && rm -rf "$runtime"
  [ -n "$home" ] && rm -rf "$home"
}

command -v gtk-sni-tray-standalone > /dev/null || fail "no gtk-sni-tray-standalone"
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
install_build "$build"
trap cleanup EXIT
home=$(mktemp -d /tmp/braidnet-user.XXXXXX)
useradd --no-create-home --home-dir "$home" --shell /bin/sh --user-group "$user" ||
  fail "cannot make the user $user"
chown "$user:$user" "$home"
runtime="/run/user/$(id -u "$user")"
[ -e "$runtime" ] && { runtime=""; fail "$runtime exists already"; }
mkdir -p /run/user
mkdir -m 700 "$runtime" && chown "$user:$user" "$runtime" || fail "cannot make $runtime"

# Waited for, not run in the foreground: a signal then runs the cleanup at
# once, not only once the whole run has ended (which its stop may take
# longer than the run's end allows before it kills this shell too).
xvfb-run -a -f "$home/.Xauthority" -s "-screen 0 1280x800x24" \
  sh "$(realpath "$0")" --inside "$user" "$build" "$source" "$work" "$picture" 0<&0 &
wait $!
