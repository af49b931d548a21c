#!/bin/sh
# Started from a terminal, braidnet_ui returns at once with status 0; its
# detached child writes the run's log in the installed log folder.
set -u
ui="$1"
logs=/usr/share/zuzazuzeza/logs
mkdir -p "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/start"
# script(1) gives the program a terminal on standard input. The terminal
# stays open until the child has logged (closing it would hang the child up).
cat > "$work/inner.sh" <<INNER
"$ui" exit
echo \$? > "$work/rc"
for i in \$(seq 1 100); do
  for f in \$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newer "$work/start"); do
    grep -q 'Local time is ' "\$f" && echo "\$f" > "$work/log" && exit 0
  done
  sleep 0.1
done
INNER
script -qec "sh $work/inner.sh" /dev/null < /dev/null > /dev/null 2>&1
[ "$(cat "$work/rc" 2>/dev/null)" = 0 ] || { echo "status: $(cat "$work/rc" 2>/dev/null)"; exit 1; }
[ -s "$work/log" ] || { echo "no log written"; exit 1; }
log=$(cat "$work/log")
if grep -Eq '^\[[0-9]{3}:[0-9]{3}\]\[[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8}\]\[main\] \([a-z_]+\.cc:[0-9]+\): Local time is ' "$log"; then
  echo "ok: $log"
  exit 0
fi
echo "bad format:"; cat "$log"; exit 1
