#!/bin/sh
# The namespaces of the end-to-end tests (private_run.sh): two runs at once
# each listen on 127.0.0.1:9550, see only their own processes (the wrapper
# is their first), a /tmp and a folder of compiled keymaps of their own,
# and find the build tree $1 installed in install paths whose changes stay
# theirs. $2 is the session bus configuration.
set -u
build="$1" bus="$2"
here=$(cd "$(dirname "$0")" && pwd)
# Outside /tmp: the runs have a /tmp of their own.
work=$(mktemp -d /var/tmp/braidnet-private-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for file in "$work"/*.txt; do [ -f "$file" ] && { echo "--- $file"; cat "$file"; }; done
  exit 1
}
# A file of the machine's /tmp, named to the runs in a file of their own:
# named as an argument, it would stay in reach as a tree would.
outside="/tmp/braidnet-outside-$$"
touch "$outside"
echo "$outside" > "$work/outside"
trap 'rm -rf "$work" "$outside"' EXIT

# What each run does: listens on 9550 until the other listens too, then
# looks around and leaves a mark in the install folder.
cat > "$work/run.sh" <<'EOF'
name="$1" other="$2" work="$3"
outside=$(cat "$work/outside")
within() {
  i=0
  until eval "$2"; do i=$((i + 1)); [ $i -ge "$1" ] && return 1; sleep 0.1; done
}
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory /tmp 9550 > /dev/null 2>&1 &
server=$!
within 200 'ss -Hltnp "sport = :9550" | grep -q "pid=$server,"' || { echo "$name: cannot listen on 9550"; exit 1; }
touch "$work/$name.listening"
within 600 '[ -e "$work/$other.listening" ]' || { echo "$name: the other run never listened"; exit 1; }
ps -e -o pid=,args= > "$work/$name.processes"
ps -o args= -p 1 | grep -q private_run.sh || { echo "$name: process 1 is not the wrapper"; exit 1; }
[ "$(grep -c 'http[.]server' "$work/$name.processes")" = 1 ] ||
  { echo "$name: sees another run's processes"; exit 1; }
[ ! -e "$outside" ] || { echo "$name: sees the machine's /tmp"; exit 1; }
[ -x /usr/share/zuzazuzeza/braidnet_ui ] || { echo "$name: the tree is not installed"; exit 1; }
[ ! -e /usr/share/zuzazuzeza/marker ] || { echo "$name: sees the other run's mark"; exit 1; }
touch /usr/share/zuzazuzeza/marker
# Each display's compiled keymap goes to a folder of its own.
[ ! -e /var/lib/xkb/marker ] || { echo "$name: shares the displays' keymap folder"; exit 1; }
touch /var/lib/xkb/marker
echo "$name: ok"
EOF

sh "$here/private_run.sh" "$build" "$bus" sh "$work/run.sh" one two "$work" \
  > "$work/one.txt" 2>&1 &
one=$!
sh "$here/private_run.sh" "$build" "$bus" sh "$work/run.sh" two one "$work" \
  > "$work/two.txt" 2>&1 &
two=$!
wait "$one" || fail "the first run failed"
wait "$two" || fail "the second run failed"
[ ! -e /usr/share/zuzazuzeza/marker ] || fail "a run's mark is in the install folder outside"
ss -Hltn 'sport = :9550' | grep -q . && fail "a run's listener is outside"
[ ! -e /var/lib/xkb/marker ] || fail "a run's mark is in the keymap folder outside"
echo "ok: two runs at once, each with its own port 9550, processes, /tmp, keymap folder and install"
