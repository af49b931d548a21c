#!/bin/sh
# Usage: end_together.sh [--grace SECONDS] COMMAND [ARGS...]
# Runs COMMAND in a process namespace of its own (and a mount namespace,
# for its /proc) and ends with its status. Whatever COMMAND starts stays in
# the namespace, daemons that leave their parent included, and ends with
# it: when COMMAND ends, what is left is killed. When this script gets TERM,
# INT or HUP, every process of the namespace gets TERM and they are given
# SECONDS (20 unless told) to end, so that their traps take away what they
# added to the machine (a test's user, a stage's folder); then the rest is
# killed and this script ends with 128 + the signal's number.
# The namespace's first process is this script's own shell: unshare passes
# no signal on to it (it holds TERM and INT while its child runs), so this
# script does.
set -u
grace=20
if [ "${1:-}" = --grace ]; then
  grace="$2"
  shift 2
fi

if [ "${1:-}" != --inside ]; then
  unshare --pid --kill-child --mount-proc --propagation private \
    sh "$0" --inside "$grace" "$@" &
  namespace=$!
  stop() {
    trap '' INT TERM HUP
    i=0
    while kill -0 "$namespace" 2>/dev/null; do
      first=$(ps -o pid= --ppid "$namespace")
      [ -n "$first" ] && { kill -TERM $first 2>/dev/null; break; }
      # unshare has not started its child yet.
      i=$((i + 1))
      [ $i -lt 100 ] || { kill -KILL "$namespace"; break; }
      sleep 0.05
    done
    wait "$namespace"
    exit "$1"
  }
  trap 'stop 129' HUP
  trap 'stop 130' INT
  trap 'stop 143' TERM
  wait "$namespace"
  exit $?
fi

# The first process of the namespace.
grace="$2"
shift 2
"$@" &
command=$!
# Whether a process other than this one is left in the namespace; one that
# has ended (a zombie) does not count, and the sleeps of the loop below reap
# those whose parent this shell has become. kill -0 -1 can't tell: it fails
# whenever the last process it looks at is ending, while others still run.
others_left() {
  for entry in /proc/[0-9]*; do
    [ "${entry#/proc/}" != $$ ] || continue
    read -r line 2>/dev/null < "$entry/stat" || continue
    line=${line##*) }
    [ "${line%% *}" = Z ] || return 0
  done
  return 1
}
stop() {
  trap '' INT TERM HUP
  kill -TERM -1 2>/dev/null
  i=0
  while others_left && [ $i -lt $((grace * 10)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
wait "$command"
