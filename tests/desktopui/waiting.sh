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

# Waits up to $1 tenths of a second for the rest of the line to succeed.
within() {
  limit=$1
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

# The stand-in service reads commands on descriptor 3 and logs to
# $work/service.out. tell sends one command and waits for its "ok".
oks=0
tell() {
  echo "$*" >&3
  oks=$((oks + 1))
  within 50 told || fail "the stand-in did not take: $*"
}
told() { [ "$(grep -c '^ok ' "$work/service.out")" -ge "$oks" ]; }
received_line() { grep -qxF "received $1" "$work/service.out"; }
