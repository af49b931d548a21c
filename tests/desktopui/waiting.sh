# Sourced by the end-to-end scripts: waiting for the installed program.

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
