# Sourced by the run (scripts/run.sh, scripts/start.sh): whether the stand-in
# service's port is held, and the line that says by whom. The run command
# looks before it installs, configures or builds anything, so that a second
# run never rebuilds and installs over the programs of the one running; the
# start command looks again just before it starts the stand-in.

say() { echo "run: $*" >&2; }

# The stand-in's port: a second run would hand its app to the first one's
# and end at once, next to no stand-in of its own.
port=9330
# The sockets (by inode) listening where the stand-in's listener would
# clash: on its port of 127.0.0.1 or of every address.
port_listeners() {
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    awk -v port=":$(printf %04X $port)" '$4 == "0A" && substr($2, length($2) - 4) == port {
      split($2, a, ":"); if (a[1] ~ /^(0100007F|0+|0+FFFF00000100007F)$/) print $10 }'
}
# The process holding the socket $1, where this run may look ("" if none).
socket_holder() {
  find /proc/[0-9]*/fd -lname "socket:\[$1\]" -print -quit 2>/dev/null | cut -d/ -f3
}
# Says who holds the port and how to end it, and ends the run.
port_taken() {
  holder="" program=""
  for inode in $(port_listeners); do
    holder=$(socket_holder "$inode")
    [ -z "$holder" ] || break
  done
  if [ -n "$holder" ]; then
    program=$(basename "$(readlink "/proc/$holder/exe" 2>/dev/null)")
    of="process $holder of $(stat -c %U "/proc/$holder" 2>/dev/null || echo "another user")"
  fi
  case "$program" in
    "") say "another run (or another program) holds 127.0.0.1:$port, the stand-in service's port:" \
      "end the other run (Ctrl-C in its terminal) and start this one again" ;;
    braidnet_standin_service) say "another run's stand-in service ($program, $of) holds" \
      "127.0.0.1:$port: end that run (Ctrl-C in its terminal, or kill $holder) and start this one again" ;;
    *) say "another program ($program, $of) holds 127.0.0.1:$port, the stand-in service's port:" \
      "end it (kill $holder) and start this run again" ;;
  esac
  exit 1
}
# Ends the run with that line while the port is held.
port_free_or_end() {
  [ -z "$(port_listeners)" ] || port_taken
}
