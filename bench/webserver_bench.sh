#!/bin/sh
# Requests per second of the local web server for an entry page and a 200 KB
# script, measured with wrk, next to nginx with one worker serving the same
# files (when nginx is installed). Not a test: it prints figures.
#
#   sh bench/webserver_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
#
# Installs wrk (and nginx) from Debian when they are missing.
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-5}"
connections="${3:-16}"

if ! command -v wrk >/dev/null || ! command -v nginx >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk nginx >/dev/null
fi
cmake --build "$build" --target serve_webroot >/dev/null

work=$(mktemp -d /tmp/braidnet-bench-XXXXXX)
chmod 755 "$work"  # nginx workers run as another user
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The fixture: an entry page of a few KB and a 200 KB script.
root="$work/root"
mkdir -p "$root"
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title>'
  echo '<script src="app.js"></script></head><body>'
  i=0
  while [ $i -lt 40 ]; do echo "<div class=\"row\">entry page line $i</div>"; i=$((i + 1)); done
  echo '</body></html>'
} > "$root/index.html"
head -c 153600 /dev/urandom | base64 -w 100 | head -c 204800 > "$root/app.js"

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_for() {
  n=0
  until curl -fs -o /dev/null "http://127.0.0.1:$1/index.html"; do
    n=$((n + 1))
    [ $n -lt 200 ] || { echo "server on port $1 did not start" >&2; cat "$work"/*.log "$work"/nginx/*.log >&2 2>/dev/null; exit 1; }
    sleep 0.05
  done
}

rate() {
  wrk -t1 -c"$connections" -d"${seconds}s" "http://127.0.0.1:$1$2" |
    awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"}'
}

report() {
  printf '%-28s %-12s %14s\n' "$1" "$2" "$3"
}

printf 'wrk: 1 thread, %s connections, %s s per run\n' "$connections" "$seconds"
report "server" "file" "requests/s"

port=$(free_port)
"$build/bench/serve_webroot" "$root" "$port" 2>"$work/server.log" &
pids="$pids $!"
wait_for "$port"
report "braidnet local web server" "index.html" "$(rate "$port" /index.html)"
report "braidnet local web server" "app.js" "$(rate "$port" /app.js)"

if command -v nginx >/dev/null; then
  nport=$(free_port)
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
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
  wait_for "$nport"
  report "nginx, one worker" "index.html" "$(rate "$nport" /index.html)"
  report "nginx, one worker" "app.js" "$(rate "$nport" /app.js)"
else
  echo "nginx is not installed: no comparison"
fi
