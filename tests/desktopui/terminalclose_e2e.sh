#!/bin/sh
# A run started as the README says, through sudo from a terminal (sudo runs
# it in a terminal of its own and passes the hangup on), with no display:
# the terminal is closed while the app shows the service's state, once with
# the run's output piped to tee, which the closed terminal ends first (the
# run's stop goes on with its output gone), then three times without.
# Each time the app's log shows its whole shutdown, nothing of the run stays
# running and the stand-in's port 9330 is free again.
# As root; installs the build tree $1 and runs scripts/start.sh of the
# source tree $2 with it, in a terminal of tmux's.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
closes="tee plain plain plain"
socket="braidnet-close-$$"
tmux_() { tmux -L "$socket" "$@"; }

fail() {
  echo "FAIL: $*"
  show_tails 20 "$work/terminal.txt" "${log:-}"
  exit 1
}
namespace=$(readlink /proc/self/ns/net | tr -dc 0-9)
# The processes in this network namespace that were not there at the start
# and are not this test's own (descendants of its shell): what a run left.
left() {
  others=$(ps -e -o pid=,ppid=,netns=,stat=,args= | awk -v self=$$ -v ns="$namespace" -v before=" $before " '
    { pid[NR] = $1; parent[$1] = $2; net[$1] = $3; stat[$1] = $4; line[$1] = $0 }
    END {
      for (i in pid) {
        p = pid[i]
        if (net[p] != ns || stat[p] ~ /^Z/ || index(before, " " p " ")) continue
        for (q = p; q > 1 && q != self; q = parent[q]) {}
        if (q != self) print line[p]
      }
    }')
  [ -n "$others" ]
}
port_free() { ! ss -Hltn 'sport = :9330' | grep -q .; }

command -v sudo > /dev/null && command -v tmux > /dev/null || fail "no sudo or tmux"
port_free || fail "port 9330 is taken"
install_build "$build"
trap 'tmux_ kill-server 2>/dev/null; put_back' EXIT
before=$(ls -d /proc/[0-9]* | cut -d/ -f3 | tr '\n' ' ')

closed=0
for how in $closes; do
  closed=$((closed + 1))
  close="$closed ($how)"
  command="sudo env $(kept_test_env) sh $source/scripts/start.sh $build"
  [ "$how" = tee ] && command="$command 2>&1 | tee $work/run$closed.txt"
  touch "$work/started"
  # The terminal's shell runs the README's command; the test's sanitizer
  # settings are kept through sudo, which clears the environment.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    tmux -L "$socket" new-session -d -s run -x 200 -y 50 \
    "$command" || fail "no terminal"
  tmux_ pipe-pane -t run -o "cat >> $work/terminal.txt"
  log=""
  shows_state() {
    log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/started" | head -n 1)
    [ -n "$log" ] && grep -q "page shows the state" "$log"
  }
  within 300 shows_state || fail "close $close: the app did not show the service's state"
  tmux_ kill-session -t run
  # The app's own bound (20 s) and the run's stop after it.
  within 300 eval '! left' || fail "close $close: left running: $others"
  port_free || fail "close $close: 9330 is still taken"
  grep -q "requested exit by SIG" "$log" || fail "close $close: the log has no exit request"
  grep -q "shutdown done in " "$log" || fail "close $close: the log does not show the shutdown's end"
  echo "close $close: $(grep -o 'requested exit by SIG[A-Z]*' "$log"), $(grep -o 'shutdown done in .*' "$log")"
done
echo PASS
