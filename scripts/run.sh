#!/bin/sh
# Installs what the project needs, builds and installs the programs and the
# stand-in page, and starts the desktop application, which serves the page on
# 127.0.0.1:9550 and shows it. Without a display it runs inside a virtual one
# with a session bus of its own, and saves a screenshot of the window as
# build/window.png once the page shows the service's state. The stand-in
# bonding service runs beside it on 127.0.0.1:9330. Ctrl-C ends both.
set -eu
cd "$(dirname "$0")/.."
ui=/usr/share/zuzazuzeza/braidnet_ui
logs=/usr/share/zuzazuzeza/logs

if [ "${1:-}" = "--headless" ]; then
  started=$(date +%s)
  "$ui" </dev/null &
  app=$!
  trap 'kill $app 2>/dev/null' INT TERM
  # The run's log is the first one newer than the start; wait up to 30 s for
  # the page to show the service's state.
  i=0
  until log=$(find "$logs" -name 'ZuzazuzeZA_*.log_0' -newermt "@$((started - 1))" | head -n 1) &&
    [ -n "$log" ] && grep -q "page shows the state" "$log"; do
    i=$((i + 1))
    if [ $i -ge 300 ] || ! kill -0 $app 2>/dev/null; then break; fi
    sleep 0.1
  done
  # The text is set before the line is logged: give the view a moment to paint it.
  sleep 0.5
  window=$(xdotool search --onlyvisible --pid $app 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ] && import -window "$window" build/window.png; then
    echo "The window is running on a virtual display: screenshot in build/window.png;" \
      "Ctrl-C ends the run"
  else
    echo "No window to take a screenshot of; see the log in $logs"
  fi
  wait $app
  exit 0
fi

sh scripts/install-deps.sh
sh scripts/build.sh build
# The stand-in bonding service on 127.0.0.1:9330, so the app has a live
# service (it only logs an error and ends when a service already listens
# there). It ends with this script; its log is build/standin_service.log.
build/standins/service/braidnet_standin_service --port 9330 \
  >build/standin_service.log 2>&1 </dev/null &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT INT TERM
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- sh scripts/run.sh --headless || status=$?
else
  "$ui" </dev/null || status=$?
fi
exit $status
