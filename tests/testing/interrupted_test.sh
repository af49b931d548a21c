#!/bin/sh
# A run of tests stopped halfway, as the test command's stages are by
# Ctrl-C: the two end-to-end tests that add a user to the machine run, each
# in its wrapper (private_run.sh), inside end_together.sh as the stages do;
# once both users are there, the run gets TERM. It ends within its grace,
# no process of it is left (its process namespace is gone), and both users
# are gone from /etc/passwd.
# $1 is the build tree, $2 the source tree, $3 the stand-in service.
set -u
build="$1" source="$2" standin="$3"
here=$(cd "$(dirname "$0")" && pwd)
bus="$source/tests/bus/session.conf"
work=$(mktemp -d /var/tmp/braidnet-interrupted.XXXXXX)
run=""
trap '[ -n "$run" ] && kill -TERM "$run" 2>/dev/null; wait; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for file in "$work"/*.txt; do [ -f "$file" ] && { echo "--- $file"; tail -n 20 "$file"; }; done
  exit 1
}
# The users of these tests, told apart from those of tests running beside.
BRAIDNET_TEST_USER_TAG="i$(od -An -N2 -tx2 /dev/urandom | tr -d ' ')"
export BRAIDNET_TEST_USER_TAG
test_users() { getent passwd | cut -d: -f1 | grep -E "^braidnet-(e2e|sudo)-$BRAIDNET_TEST_USER_TAG-"; }
child_of() { ps -o pid= --ppid "$1" | tr -d ' '; }

cat > "$work/stages.sh" <<EOF
sh "$here/private_run.sh" "$build" "$bus" sh "$source/tests/desktopui/ordinaryuser_test.sh" \
  "$build" "$standin" > "$work/ordinary.txt" 2>&1 &
sh "$here/private_run.sh" "$build" "$bus" sh "$source/tests/desktopui/sudorun_e2e.sh" \
  "$build" "$source" "$work/bar.png" > "$work/sudo.txt" 2>&1 &
wait
EOF
sh "$here/end_together.sh" --grace 30 sh "$work/stages.sh" > "$work/run.txt" 2>&1 &
run=$!

# Both users made, and a moment for the tests to get going.
added() { test_users > "$work/added"; [ "$(wc -l < "$work/added")" = 2 ]; }
i=0
until added; do
  kill -0 "$run" 2>/dev/null || fail "the tests ended before both users were made"
  i=$((i + 1))
  [ $i -lt 1200 ] || fail "the users were not made: $(cat "$work/added")"
  sleep 0.1
done
# The namespace's first process is the child of unshare, the child of the
# run's script.
namespace=$(readlink "/proc/$(child_of "$(child_of "$run")")/ns/pid")
[ -n "$namespace" ] || fail "no process namespace"
sleep 2

started=$(date +%s)
kill -TERM "$run"
i=0
while kill -0 "$run" 2>/dev/null; do
  i=$((i + 1))
  [ $i -lt 600 ] || fail "the run did not end within a minute"
  sleep 0.1
done
wait "$run"
status=$?
run=""
[ "$status" = 143 ] || fail "the run ended with $status"
for pid in /proc/[0-9]*; do
  [ "$(readlink "$pid/ns/pid" 2>/dev/null)" != "$namespace" ] || fail "${pid#/proc/} is left"
done
while read -r user; do
  getent passwd "$user" > /dev/null && fail "the user $user is left"
done < "$work/added"
echo "ok: stopped after $(( $(date +%s) - started )) s, no process and no user left"
