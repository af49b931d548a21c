#!/bin/sh
# Product links on the command line of the installed program, with the
# stand-in service on 127.0.0.1:9330: braidnet://x/V2.0/y given to the first
# start reaches the service as "handle_url_scheme" {"url": the link} and not
# the page; braidnet://x/in-app/settings given to a second start reaches the
# page as "handleDeepLink"; links of three pieces, of another letter case or
# with another action do nothing, and repeated slashes don't count.
# Runs inside a session bus and a display; installs the build tree $1 into
# the installed paths first and puts the user's settings back afterwards. $2
# is the stand-in service program.
set -u
build="$1"
standin="$2"
. "$(dirname "$0")/installedapp.sh"
service_out="$work/service.txt"

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
  echo "--- service"
  cat "$service_out"
  exit 1
}

install_build "$build"

logged() { grep -qF "$1" "$log"; }
deep_links() { [ "$(grep -c 'page received handleDeepLink' "$log")" = "$1" ]; }
# The service printed this request, whole.
service_got() { grep -qxF "received $1" "$service_out"; }
forwarded() { grep -c '^received \["handle_url_scheme"' "$service_out"; }
# A later start: it returns once the running instance has taken its line.
again() {
  next_second
  "$ui" "$@" < /dev/null > /dev/null 2>&1 || fail "the start with $* ended with $?"
}

registered && fail "another instance owns net.braidnet.Braidnet"

"$standin" --port 9330 < /dev/null > "$service_out" 2>&1 &
running="$!"
within 100 grep -q '^listening 9330' "$service_out" || fail "the stand-in service did not listen on 9330"

# First start with a service link: forwarded while the command line is read.
next_second
"$ui" 'braidnet://x/V2.0/y' < /dev/null > /dev/null 2>&1 &
first=$!
running="$running $first"
within 100 registered || fail "the start did not register on the session bus"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
within 100 service_got '["handle_url_scheme",{"url":"braidnet://x/V2.0/y"},"braidnet_sdk"]' ||
  fail "the service did not get the link"
within 300 logged "page received onShow" || fail "the page was not shown"

# Links that do nothing, then one for the page: it is the only one there.
again 'braidnet://in-app/settings'
again 'BRAIDNET://x/in-app/y'
again 'braidnet://x/other/y'
again 'braidnet://x/in-app/settings'
within 100 deep_links 1 || fail "the in-app link did not reach the page once"
logged "handling deep link: braidnet://x/in-app/settings" || fail "not the in-app link"
# Repeated slashes: one more for the page, one more for the service.
again windowed 'braidnet:///x//in-app/y'
within 100 deep_links 2 || fail "the in-app link with repeated slashes did not reach the page"
logged "handling deep link: braidnet:///x//in-app/y" || fail "not the link with repeated slashes"
again 'braidnet:///x//V2.0//z'
within 100 service_got '["handle_url_scheme",{"url":"braidnet:///x//V2.0//z"},"braidnet_sdk"]' ||
  fail "the service did not get the link with repeated slashes"
[ "$(forwarded)" = 2 ] || fail "$(forwarded) links forwarded to the service"
deep_links 2 || fail "a service link reached the page"

next_second
"$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
wait "$first"
status=$?
running="${running% *}"
[ $status = 0 ] || fail "the first process ended with $status"
echo ok
