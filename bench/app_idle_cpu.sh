#!/bin/sh
# Idle CPU of the installed desktop app (its process and WebKit's, and its
# service connection thread alone) next to a bare WebKitGTK window showing
# the same page, with the stand-in service running, then the connection
# thread's own figures from sdk_loop_bench. Not a test: it prints figures.
#
#   sh bench/app_idle_cpu.sh [BUILD_DIR] [SECONDS]
#
# It starts its own virtual display and session bus, and uses the fixed
# ports 9550 and 9330: run it where nothing else uses them (a network
# namespace of its own).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-60}"
settle=10
ui=/usr/share/zuzazuzeza/braidnet_ui
logs=/usr/share/zuzazuzeza/logs
url="http://127.0.0.1:9550/index.html?wsPort=9330"

if [ -z "${BENCH_INSIDE:-}" ]; then
  cmake --build "$build" --target sdk_loop_bench braidnet_standin_service >/dev/null
  BENCH_INSIDE=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh "$0" "$build" "$seconds"
fi

pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

# Ticks (user + system) of a process and all its descendants.
tree_ticks() {
  total=0
  for pid in $1 $(descendants "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    t=$(sed 's/^.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')
    total=$((total + t))
  done
  echo $total
}
descendants() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# Ticks of one thread of a process, by name.
thread_ticks() {
  for task in /proc/"$1"/task/*; do
    if [ "$(cat "$task/comm" 2>/dev/null)" = "$2" ]; then
      sed 's/^.*) //' "$task/stat" | awk '{ print $12 + $13 }'
      return
    fi
  done
  echo 0
}
hz=$(getconf CLK_TCK)
percent() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * t / hz / s }'; }

"$build/standins/service/braidnet_standin_service" --port 9330 >/dev/null 2>&1 </dev/null &
pids="$pids $!"
sleep 1

started=$(date +%s)
"$ui" </dev/null >/dev/null 2>&1 &
app=$!
pids="$pids $app"
i=0
until log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newermt "@$((started - 1))" 2>/dev/null | head -n 1) &&
  [ -n "$log" ] && grep -q "page loaded" "$log"; do
  i=$((i + 1))
  [ $i -lt 300 ] || { echo "the app did not load its page" >&2; exit 1; }
  sleep 0.1
done
sleep "$settle"
a0=$(tree_ticks "$app")
c0=$(thread_ticks "$app" sdk-connection)
sleep "$seconds"
a1=$(tree_ticks "$app")
c1=$(thread_ticks "$app" sdk-connection)

/usr/bin/python3 bench/bare_webview.py "$url" >/dev/null 2>&1 &
bare=$!
pids="$pids $bare"
sleep "$settle"
b0=$(tree_ticks "$bare")
sleep "$seconds"
b1=$(tree_ticks "$bare")

echo "idle over $seconds s, per cent of one core (clock ticks of $((1000 / hz)) ms):"
echo "  the app, with its WebKit processes:   $(percent $((a1 - a0)))"
echo "  the app's service connection thread:  $(percent $((c1 - c0)))"
echo "  a bare WebKitGTK window, same page:   $(percent $((b1 - b0)))"
cleanup
pids=""
"$build/bench/sdk_loop_bench" "$seconds" 100
