#!/bin/sh
# The installed program (braidnet_ui, or the one $3 names) opens the page's
# external links through a stand-in xdg-open that leaves a program running
# on its output, as xdg-open does when it starts a browser that was not
# running yet: a second link opens at once, and what the program writes
# later reaches the log. Then the program is ended by SIGTERM while such a
# program lives, $reps times (3 unless set; 2 in a sanitized build): status
# 0 within 3 s (times the sanitizer's factor), through the whole shutdown.
# Runs inside a session bus of its own and a display; installs the build
# tree $1 into the installed paths, with a test page in place of the page.
set -u
build="$1"
. "$(dirname "$0")/installedapp.sh"
. "$(dirname "$0")/commandpage.sh"
ui="$install/${3:-braidnet_ui}"
standin="$build/standins/service/braidnet_standin_service"
default_reps=3
[ "$time_factor" -gt 1 ] && default_reps=2
reps=${BRAIDNET_LINK_QUIT_REPS:-$default_reps}

fail() {
  echo "FAIL: $*"
  show_tails 40 "${log:-}"
  exit 1
}
logged() { grep -qF -- "$1" "$log"; }
opened() { grep -qxF -- "$1" "$work/opened" 2>/dev/null; }
polling() { logged "test page polling"; }
# Opens the link $1 from the page and waits until the stand-in has it.
open_link() {
  send windowOpenExternal "{\"url\": \"$1\"}"
  within 50 opened "$1" || fail "the link $1 did not open"
}

install_build "$build"
install_command_page "$install/files" link-test-page
# The browser stand-in writes a line a moment after its start, then runs
# on, holding the output it inherited.
mkdir -p "$work/bin" "$work/cache"
cat > "$work/bin/xdg-open" <<STANDIN
#!/bin/sh
echo "\$1" >> "$work/opened"
(sleep 0.3; echo "browser stand-in has \$1"; exec sleep 600) &
echo \$! >> "$work/browsers"
STANDIN
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
# The test page is not the one WebKit may have cached.
export XDG_CACHE_HOME="$work/cache"
stop_browsers() { [ -s "$work/browsers" ] && kill $(cat "$work/browsers") 2>/dev/null; : > "$work/browsers"; }

ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
start_standin_service

for rep in $(seq "$reps"); do
  start_program env --default-signal=HUP,INT,TERM
  within 200 polling || fail "run $rep: the page did not load"
  open_link "https://example.com/first-$rep"
  if [ "$rep" = 1 ]; then
    # The first link's program still holds the output: the second link
    # does not wait for it.
    send windowOpenExternal '{"url": "https://example.com/second"}'
    within 20 opened "https://example.com/second" ||
      fail "the second link waited behind the program the first left running"
    within 50 logged "browser stand-in has https://example.com/first-1" ||
      fail "what the program left running wrote later is not in the log"
  fi
  end_program kill -s TERM "$app"
  echo "run $rep: SIGTERM with a program left on the output: status $status in $took ms"
  [ "$status" = 0 ] || fail "run $rep: status $status"
  [ "$took" -le $((3000 * time_factor)) ] || fail "run $rep: the end took $took ms"
  logged "shutdown done in " || fail "run $rep: the log does not show the shutdown's end"
  logged "abandoning command still running" && fail "run $rep: a command was still running at the end"
  stop_browsers
done
echo PASS
