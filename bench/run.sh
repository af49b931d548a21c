#!/bin/sh
# Runs every benchmark and prints one table: the project's figure, its
# anchor's, and their ratio, each the median of RUNS runs (range beside it),
# the two sides of a pair run in alternating order. Not a test: it prints
# figures and asserts nothing.
#
#   sh bench/run.sh [BUILD_DIR]
#
# Settings through the environment: RUNS (5), IDLE_SECONDS (60), WRK_SECONDS
# (5), WRK_THREADS (4), ROUND_TRIPS (20000). Run it as root on a quiet
# machine after `sh scripts/build.sh`: it installs wrk and nginx when they
# are missing, builds the anchors (a bare WebKitGTK window, a bare loopback
# ping-pong), and runs the installed app in network and mount namespaces of
# its own with a private copy of the installed folder, inside a virtual
# display when there is none, so that nothing it starts meets a running app.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
RUNS="${RUNS:-5}"
IDLE_SECONDS="${IDLE_SECONDS:-60}"
WRK_SECONDS="${WRK_SECONDS:-5}"
# The load generator must not be what limits the figure: with two threads
# wrk keeps both busy reading 200 KB answers while either server idles part
# of the time; with four, both servers use their whole core.
WRK_THREADS="${WRK_THREADS:-4}"
ROUND_TRIPS="${ROUND_TRIPS:-20000}"
export RUNS IDLE_SECONDS WRK_SECONDS WRK_THREADS ROUND_TRIPS
install_dir=/usr/share/zuzazuzeza

# Stage 1: tools and anchors, then a namespace and a display of our own.
if [ -z "${BENCH_STAGE:-}" ]; then
  if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk nginx >/dev/null
  fi
  cmake --build "$build" --target serve_webroot bare_webview loopback_pingpong \
    sdk_roundtrip_bench >/dev/null
  for target in settings_save_bench command_bench; do
    if cmake --build "$build" --target help | grep -q "$target"; then
      cmake --build "$build" --target "$target" >/dev/null
    fi
  done
  [ -x "$install_dir/braidnet_ui" ] || { echo "install the app first: sh scripts/build.sh" >&2; exit 1; }
  private=$(mktemp -d /tmp/braidnet-bench-root-XXXXXX)
  # The tests' session bus: it starts no desktop service on demand.
  export BENCH_STAGE=namespace BENCH_PRIVATE="$private" BENCH_BUS="$(pwd)/tests/bus/session.conf"
  exec unshare --mount --net --propagation private sh -c '
    set -e
    ip link set lo up
    cp -a /usr/share/zuzazuzeza/. "$BENCH_PRIVATE/"
    rm -rf "$BENCH_PRIVATE/logs"; mkdir -p "$BENCH_PRIVATE/logs"
    mount --bind "$BENCH_PRIVATE" /usr/share/zuzazuzeza
    if [ -z "${DISPLAY:-}" ]; then
      exec xvfb-run -a -s "-screen 0 1920x1080x24" \
        dbus-run-session --config-file="$BENCH_BUS" -- sh "$0" "$@"
    fi
    exec dbus-run-session --config-file="$BENCH_BUS" -- sh "$0" "$@"' "$0" "$@"
fi

work=$(mktemp -d /tmp/braidnet-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
export XDG_CACHE_HOME="$work/cache"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work" "${BENCH_PRIVATE:-/nonexistent}"
}
trap cleanup EXIT INT TERM

now_ms() { echo $(($(date +%s%N) / 1000000)); }

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_http() {
  n=0
  until curl -fs -o /dev/null "http://127.0.0.1:$1/index.html"; do
    n=$((n + 1))
    [ $n -lt 200 ] || { echo "server on port $1 did not start" >&2; exit 1; }
    sleep 0.05
  done
}

# The resident memory of one process, in KiB.
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# Nanoseconds on a CPU of a process and all its descendants (the web and
# network processes of a WebKit view): for each live process its CPU clock
# (every thread, ended ones included) plus what its ended and reaped
# children used (cutime + cstime, in clock ticks). Threads or processes that
# end during a window are so still counted, once.
tree_cpu_ns() {
  /usr/bin/python3 - "$1" <<'PY'
import ctypes, os, sys

libc = ctypes.CDLL(None, use_errno=True)


class Timespec(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_long), ("nsec", ctypes.c_long)]


def children(pid):
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


tick_ns = 10**9 // os.sysconf("SC_CLK_TCK")
pending, tree = [int(sys.argv[1])], []
while pending:
    pid = pending.pop()
    tree.append(pid)
    pending += children(pid)
total = 0
for pid in tree:
    clock = ctypes.c_int()
    now = Timespec()
    if libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
        continue
    if libc.clock_gettime(clock, ctypes.byref(now)) != 0:
        continue
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        reaped = (int(fields[13]) + int(fields[14])) * tick_ns
    except (OSError, IndexError, ValueError):
        continue
    total += now.sec * 10**9 + now.nsec + reaped
print(total)
PY
}

# Figures of one row, one per line in a file per side: median and range.
stats() {
  sort -g "$1" | awk '{v[NR]=$1} END {
    if (NR == 0) { print "n/a"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.6g\t%.6g\t%.6g\n", m, v[1], v[NR] }'
}

table="$work/table"
: >"$table"
# row WHAT UNIT PROJECT_FILE ANCHOR_FILE GOAL
row() {
  p=$(stats "$3"); a=$(stats "$4")
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$p" "$a" "$5" >>"$table"
}

# The stand-in service, as the app and the page expect it on 9330.
"$build/standins/service/braidnet_standin_service" --port 9330 --state 2 \
  >"$work/service.log" 2>&1 </dev/null &
pids="$pids $!"

# The anchor window loads the same installed page from the same server code.
page_port=$(free_port)
"$build/bench/serve_webroot" "$install_dir/files" "$page_port" 2>"$work/page-server.log" &
pids="$pids $!"
wait_http "$page_port"
page_url="http://127.0.0.1:$page_port/index.html?wsPort=9330"

# Starts the app; prints its pid once its page has said it loaded.
start_app() {
  rm -f "$install_dir"/logs/*.log_* 2>/dev/null || true
  "$install_dir/braidnet_ui" </dev/null >/dev/null 2>&1 &
  app=$!
  n=0
  until grep -qs "page loaded" "$install_dir"/logs/*.log_0; do
    n=$((n + 1))
    [ $n -lt 6000 ] && kill -0 $app 2>/dev/null || { echo "the app did not load its page" >&2; return 1; }
    sleep 0.01
  done
  echo $app
}

start_bare() {
  "$build/bench/bare_webview" "$page_url" >"$work/bare.out" 2>/dev/null </dev/null &
  bare=$!
  n=0
  until grep -qs "page loaded" "$work/bare.out"; do
    n=$((n + 1))
    [ $n -lt 6000 ] && kill -0 $bare 2>/dev/null || { echo "the bare window did not load its page" >&2; return 1; }
    sleep 0.01
  done
  : >"$work/bare.out"
  echo $bare
}

# Ends a program started by start_app or start_bare (not our child: those
# run in a command substitution) and waits until it is gone.
stop() {
  kill "$1" 2>/dev/null || true
  n=0
  while kill -0 "$1" 2>/dev/null && [ $n -lt 500 ]; do n=$((n + 1)); sleep 0.01; done
  kill -9 "$1" 2>/dev/null || true
}

echo "start-up and memory ($RUNS runs each)" >&2
: >"$work/start.app"; : >"$work/start.bare"; : >"$work/rss.app"; : >"$work/rss.bare"
i=0
while [ $i -lt "$RUNS" ]; do
  for side in $( [ $((i % 2)) -eq 0 ] && echo "app bare" || echo "bare app"); do
    t0=$(now_ms)
    pid=$(start_$side)
    echo $(($(now_ms) - t0)) >>"$work/start.$side"
    sleep 1
    rss_kib "$pid" >>"$work/rss.$side"
    stop "$pid"
  done
  i=$((i + 1))
done
row "start-up to the page" "ms" "$work/start.app" "$work/start.bare" "<= 1.15x"
row "main-process RSS" "KiB" "$work/rss.app" "$work/rss.bare" "<= 1.15x"

echo "idle CPU ($RUNS runs of $IDLE_SECONDS s, both at once)" >&2
: >"$work/idle.app"; : >"$work/idle.bare"
i=0
while [ $i -lt "$RUNS" ]; do
  app=$(start_app)
  bare=$(start_bare)
  sleep 5
  a0=$(tree_cpu_ns "$app"); b0=$(tree_cpu_ns "$bare")
  sleep "$IDLE_SECONDS"
  a1=$(tree_cpu_ns "$app"); b1=$(tree_cpu_ns "$bare")
  # Per cent of one core.
  echo "$a0 $a1" | awk -v s="$IDLE_SECONDS" '{printf "%.4f\n", ($2 - $1) / (s * 1e7)}' >>"$work/idle.app"
  echo "$b0 $b1" | awk -v s="$IDLE_SECONDS" '{printf "%.4f\n", ($2 - $1) / (s * 1e7)}' >>"$work/idle.bare"
  stop "$app"; stop "$bare"
  i=$((i + 1))
done
row "idle CPU, whole process tree" "% core" "$work/idle.app" "$work/idle.bare" "app - window <= 0.03"

echo "web server against nginx (wrk -t$WRK_THREADS, $WRK_SECONDS s per run)" >&2
root="$work/root"
mkdir -p "$root"
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title>'
  echo '<script src="app.js"></script></head><body>'
  echo '</body></html>'
} >"$root/index.html"
head -c 153600 /dev/urandom | base64 -w 100 | head -c 204800 >"$root/app.js"
ours=$(free_port)
"$build/bench/serve_webroot" "$root" "$ours" 2>"$work/server.log" &
pids="$pids $!"
nport=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    root $root;
    location = /index.html { add_header Cache-Control "no-cache"; }
    location / { add_header Cache-Control "public, max-age=31536000, immutable"; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/stderr.log" &
pids="$pids $!"
wait_http "$ours"
wait_http "$nport"
rate() {
  wrk -t"$WRK_THREADS" -c"$2" -d"${WRK_SECONDS}s" "http://127.0.0.1:$1$3" |
    awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"}'
}
for connections in 32 256; do
  for file in index.html app.js; do
    : >"$work/wrk.ours"; : >"$work/wrk.nginx"
    i=0
    while [ $i -lt "$RUNS" ]; do
      if [ $((i % 2)) -eq 0 ]; then
        rate "$ours" "$connections" "/$file" >>"$work/wrk.ours"
        rate "$nport" "$connections" "/$file" >>"$work/wrk.nginx"
      else
        rate "$nport" "$connections" "/$file" >>"$work/wrk.nginx"
        rate "$ours" "$connections" "/$file" >>"$work/wrk.ours"
      fi
      i=$((i + 1))
    done
    size=$(stat -c %s "$root/$file")
    row "$file ($size B), $connections connections" "req/s" "$work/wrk.ours" "$work/wrk.nginx" ">= 1.0x"
  done
done

echo "service round trips ($RUNS runs of $ROUND_TRIPS)" >&2
: >"$work/rt.rate.sdk"; : >"$work/rt.rate.floor"; : >"$work/rt.med.sdk"; : >"$work/rt.med.floor"
i=0
while [ $i -lt "$RUNS" ]; do
  for side in $( [ $((i % 2)) -eq 0 ] && echo "sdk floor" || echo "floor sdk"); do
    if [ "$side" = sdk ]; then
      line=$("$build/bench/sdk_roundtrip_bench" "$ROUND_TRIPS" | grep '^service client .*round trips/s')
    else
      line=$("$build/bench/loopback_pingpong" "$ROUND_TRIPS")
    fi
    echo "$line" | awk '{for (i = 1; i <= NF; i++) if ($i == "round") print $(i - 1)}' >>"$work/rt.rate.$side"
    echo "$line" | awk '{for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1)}' >>"$work/rt.med.$side"
  done
  i=$((i + 1))
done
row "service request to reply, rate" "1/s" "$work/rt.rate.sdk" "$work/rt.rate.floor" ">= 0.6x"
row "service request to reply, median" "us" "$work/rt.med.sdk" "$work/rt.med.floor" "<= 2x"

if [ -x "$build/bench/settings_save_bench" ]; then
  echo "settings save ($RUNS runs)" >&2
  : >"$work/save.ours"; : >"$work/save.bare"; : >"$work/save.folder"
  median_of() { awk -v what="$1" 'index($0, what) == 1 {for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1)}'; }
  i=0
  while [ $i -lt "$RUNS" ]; do
    out=$("$build/bench/settings_save_bench" 200 "$work")
    echo "$out" | median_of "save " >>"$work/save.ours"
    echo "$out" | median_of "write + fsync + rename  " >>"$work/save.bare"
    echo "$out" | median_of "write + fsync + rename + folder" >>"$work/save.folder"
    i=$((i + 1))
  done
  row "settings save vs write+fsync+rename" "us" "$work/save.ours" "$work/save.bare" "<= 1.5x"
  row "settings save vs the same + folder fsync" "us" "$work/save.ours" "$work/save.folder" ""
fi

if [ -x "$build/bench/command_bench" ]; then
  echo "commands ($RUNS runs)" >&2
  : >"$work/cmd.runner"; : >"$work/cmd.small"
  i=0
  while [ $i -lt "$RUNS" ]; do
    # 40 commands in a process of 512 MiB touched, beside a small process.
    out=$("$build/bench/command_bench" 40 512 3)
    echo "$out" | awk '$1 == "runner" {print $2}' >>"$work/cmd.runner"
    echo "$out" | awk '$1 == "small" && $2 == "process" {print $3}' >>"$work/cmd.small"
    i=$((i + 1))
  done
  row "a command: runner vs a small process" "ms" "$work/cmd.runner" "$work/cmd.small" "<= 1.5x"
fi

echo
printf '%-40s %-7s %-28s %-28s %-8s %s\n' "what" "unit" "project: median [range]" \
  "anchor: median [range]" "vs anchor" "goal"
awk -F'\t' '{
  # A goal on a difference gets the difference of the medians.
  if ($9 ~ /^app - window/) ratio = sprintf("%+.3f", $3 - $6)
  else ratio = ($6 + 0 != 0) ? sprintf("%.2fx", $3 / $6) : "n/a"
  printf "%-40s %-7s %-28s %-28s %-8s %s\n", $1, $2,
    sprintf("%s [%s-%s]", $3, $4, $5), sprintf("%s [%s-%s]", $6, $7, $8), ratio, $9
}' "$table"
echo "anchors: a bare WebKitGTK 6.0 window on the same page; nginx with one worker and sendfile;"
echo "a bare blocking loopback ping-pong with WebSocket-sized frames; write + fsync + rename;"
echo "the same commands spawned by a small process (posix_spawn)."
