#!/bin/sh
# The installed desktop entry and icons, as the desktop sees them: the entry
# is valid and handles braidnet:// links; the three tray icons resolve in the
# hicolor theme to the installed files; the theme's and the MIME caches were
# refreshed by the install; xdg-open of a product link with a running
# instance hands the link to it (here a service link, which the running
# instance forwards to the stand-in service on 127.0.0.1:9330).
# Runs inside a session bus and a display; installs the build tree $1 first.
# $2 is the stand-in service program.
set -u
build="$1"
standin="$2"
. "$(dirname "$0")/installedapp.sh"
entry=/usr/share/applications/net.braidnet.Braidnet.desktop
icons=/usr/share/icons/hicolor

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
  exit 1
}

install_build "$build"
# The user's own associations and entries stay out of it.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx "Exec=$ui %u" "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
grep -q "^x-scheme-handler/braidnet=.*net\.braidnet\.Braidnet\.desktop;" \
  /usr/share/applications/mimeinfo.cache || fail "the MIME cache does not name the entry"
[ "$(xdg-mime query default x-scheme-handler/braidnet)" = net.braidnet.Braidnet.desktop ] ||
  fail "xdg-mime: $(xdg-mime query default x-scheme-handler/braidnet)"

names="quillmarsh-braidnetui quillmarsh-braidnetui-inactive quillmarsh-braidnetui-killswitch"
for name in $names; do
  [ "$icons/icon-theme.cache" -ot "$icons/scalable/apps/$name.svg" ] &&
    fail "the theme's cache is older than $name"
  echo "$name	$icons/scalable/apps/$name.svg" >> "$work/expected"
done
/usr/bin/python3 "$(dirname "$0")/iconlookup.py" $names > "$work/found" ||
  fail "icon lookup"
cmp -s "$work/expected" "$work/found" || { cat "$work/found"; fail "icons"; }

registered && fail "another instance owns net.braidnet.Braidnet"
"$standin" --port 9330 < /dev/null > "$work/service.txt" 2>&1 &
running="$!"
within 100 grep -q '^listening 9330' "$work/service.txt" || fail "the stand-in service did not start"
next_second
"$ui" autorun < /dev/null > /dev/null 2>&1 &
first=$!
running="$running $first"
within 200 registered || fail "the program did not register on the session bus"
log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)

xdg-open 'braidnet://x/V2.0/from-the-browser' < /dev/null > "$work/xdg-open.txt" 2>&1 ||
  { cat "$work/xdg-open.txt"; fail "xdg-open ended with $?"; }
within 100 grep -qxF 'received ["handle_url_scheme",{"url":"braidnet://x/V2.0/from-the-browser"},"braidnet_sdk"]' \
  "$work/service.txt" || fail "the link did not reach the service"

next_second
"$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
wait "$first" || fail "the program ended with $?"
running="${running% *}"
echo ok
