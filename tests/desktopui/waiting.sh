# Sourced by the end-to-end scripts: waiting for the installed program.

# For a failure: the last $1 lines of each further argument that names a file.
show_tails() {
  lines=$1
  shift
  for f; do
    [ -n "$f" ] && [ -f "$f" ] && { echo "--- $f"; tail -n "$lines" "$f"; }
  done
  return 0
}

# The programs' own time limits that a test checks are those of the plain
# build; a sanitizer build's tests set a factor for them, which also
# lengthens every wait of within (a longer bound costs nothing when what is
# waited for comes).
time_factor=${BRAIDNET_TEST_TIME_FACTOR:-1}

# The test settings that a run in a cleared environment (env -i) keeps, as
# NAME=value words to put after env: the sanitizers', the accessibility
# bridge's and the time factor. Their values hold no blanks.
kept_test_env() {
  for name in ASAN_OPTIONS LSAN_OPTIONS NO_AT_BRIDGE BRAIDNET_TEST_TIME_FACTOR; do
    eval "[ -z \"\${$name+set}\" ] || echo \"$name=\$$name\""
  done
}

# Waits up to $1 tenths of a second (times the factor) for the rest of the
# line to succeed.
within() {
  limit=$(($1 * time_factor))
  shift
  n=0
  until "$@"; do
    n=$((n + 1))
    [ $n -ge "$limit" ] && return 1
    sleep 0.1
  done
}
# The program holds its application id on the session bus.
registered() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner net.braidnet.Braidnet 2>/dev/null | grep -q true
}
# Each start logs into a file named by its start second: wait for a new one.
next_second() {
  s=$(date +%s)
  while [ "$(date +%s)" = "$s" ]; do sleep 0.05; done
}

# Starts the installed program $ui in a new second (sets app and log, adds
# it to $running); the arguments, if any, are a command that runs it (such
# as env with options).
start_program() {
  next_second
  "$@" "$ui" < /dev/null > /dev/null 2>&1 &
  app=$!
  running="$running $app"
  within 100 registered || fail "the program did not register on the session bus"
  log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
}

# The stand-in service reads commands on descriptor 3 and logs to
# $work/service.out. start_standin_service starts it ($standin, or $1) on
# 127.0.0.1:9330 in state 2 and adds it to $running; tell sends one command
# and waits for its "ok".
start_standin_service() {
  mkfifo "$work/service.in"
  "${1:-$standin}" --port 9330 --state 2 < "$work/service.in" > "$work/service.out" 2>&1 &
  running="${running:-} $!"
  exec 3> "$work/service.in"
  within 50 grep -q "^listening 9330" "$work/service.out" || fail "the stand-in service did not start"
}
oks=0
tell() {
  echo "$*" >&3
  oks=$((oks + 1))
  within 50 told || fail "the stand-in did not take: $*"
}
told() { [ "$(grep -c '^ok ' "$work/service.out")" -ge "$oks" ]; }
received_line() { grep -qxF "received $1" "$work/service.out"; }

# Milliseconds since the epoch.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Process $1 and every process it started.
family() {
  _pids="$1"
  for _child in $(pgrep -P "$1"); do _pids="$_pids $(family "$_child")"; done
  echo "$_pids"
}
# None of the processes $pids runs any more (an ended child not yet waited
# for counts as ended).
ended() {
  for _pid in $pids; do
    [ -r "/proc/$_pid/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$_pid/stat" 2>/dev/null && return 1
  done
  return 0
}
# The session bus has an owner for the name $1 (starts nothing).
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
# Starts the slow notification daemon stand-in answering $1 ms late (-1:
# never), recording its calls in $work/$2; sets daemon_pid.
start_slow_daemon() {
  /usr/bin/python3 "$source/tests/notification/slownotificationdaemon.py" --delay-ms "$1" \
    --record "$work/$2" > "$work/daemon.out" 2>&1 &
  daemon_pid=$!
  running="$running $daemon_pid"
  within 100 owned org.freedesktop.Notifications || fail "the daemon stand-in did not start"
}
# Ends the daemon stand-in started last and waits until its name is free.
stop_slow_daemon() {
  kill "$daemon_pid"
  wait "$daemon_pid" 2>/dev/null
  within 50 not_owned org.freedesktop.Notifications || fail "the daemon stand-in did not end"
}
not_owned() { ! owned "$1"; }
# Asks the program $app to exit and waits until it and every process it
# started have ended; sets took (milliseconds) and status (the program's).
exit_program() { end_program "$ui" exit; }
# The same with the signal $1 (TERM, INT, HUP ...) sent to it.
signal_program() { end_program kill -s "$1" "$app"; }
# Ends the program $app with the command given as the arguments, then waits
# as exit_program tells.
end_program() {
  pids=$(family "$app")
  _asked=$(now_ms)
  "$@" < /dev/null > /dev/null 2>&1
  within 100 ended || fail "still running 10 s after $*: $pids"
  took=$(( $(now_ms) - _asked ))
  wait "$app"
  status=$?
  running=$(echo "$running" | sed "s/\b$app\b//")
}
