#!/bin/sh
# The installed program reading a settings file kept with the keyring scheme:
# with the key-store folder beside the settings file holding the pair made by
# the test-data script and the file holding {"lastLanguage":"de"} in scheme
# 2, the tray comes up in German, the last-good-read copy is written with
# scheme 1 and the key files stay as they were. With the key-store folder
# open to its group the program starts with its defaults, and its save at
# exit keeps the file the key can still read aside, byte for byte, and logs
# where; with the folder private again that copy, put back, is read in
# German. With the key-store folder a link to a folder whose key file is a
# link, the log says the store is a link and the file is kept aside; the
# README's repair (copies in place of the links) and the copy put back read
# in German. With a garbage scheme-2 file and no key files the program starts
# with its defaults and makes no key.
# Runs inside a session bus of its own; installs the build tree $1 into the
# installed paths first and puts the user's settings and key store back
# afterwards. $2 is the source tree.
set -u
build="$1"
source="$2"
. "$(dirname "$0")/installedapp.sh"
watcher="$source/standins/watcher/statusnotifierwatcher.py"
probe="/usr/bin/python3 $source/tests/desktopui/trayprobe.py"
testdata="$source/tests/app/testdata"
store="$logs/keystore"

fail() {
  echo "FAIL: $*"
  [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
  exit 1
}

install_build "$build"
# The user's own key store is set aside too.
if [ -e "$store" ]; then mv "$store" "$work/saved-keystore"; fi
restore() {
  rm -rf "$store"
  [ -e "$work/saved-keystore" ] && mv "$work/saved-keystore" "$store"
}
trap 'restore; put_back' EXIT

owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
show_label_is() {
  [ "$($probe "$name" layout | awk -F '\t' '$1 == 1 { print $3 }')" = "$1" ]
}

/usr/bin/python3 "$watcher" --record "$work/registrations" &
running="$!"
within 50 owned org.kde.StatusNotifierWatcher || fail "the stand-in watcher did not start"

# Starts the program without a window and waits for its tray.
start() {
  next_second
  "$ui" autorun < /dev/null > /dev/null 2>&1 &
  app=$!
  running="$running $app"
  name="org.kde.StatusNotifierItem-$app-1"
  within 100 grep -qx "$name" "$work/registrations" 2>/dev/null ||
    fail "the watcher did not get $name"
  log=$(ls -t "$logs"/ZuzazuzeZA_*.log_0 | head -n 1)
}
stop() {
  kill "$app"
  wait "$app"
  running=$(echo "$running" | sed "s/\b$app\b//")
}
# Ends the program through its command line, so that it saves on the way out.
quit() {
  "$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
  wait "$app"
  running=$(echo "$running" | sed "s/\b$app\b//")
}

# The pair made outside the program, and a settings file under it.
mkdir -m 700 "$store"
cp "$testdata/keystore/rsa_key.seed" "$testdata/keystore/rsa_key.der" "$store/"
chmod 600 "$store"/*
cp "$testdata/uisettings_keyring.txt" "$settings"
start
within 50 show_label_is Anzeigen || fail "not German: $($probe "$name" layout)"
grep -q '^{"scheme":1,"value":"' "$settings.lastGoodRead" || fail "the last-good-read copy"
stop
[ "$(ls -A "$store")" = "$(printf 'rsa_key.der\nrsa_key.seed')" ] || fail "key store: $(ls -A "$store")"
cmp -s "$store/rsa_key.seed" "$testdata/keystore/rsa_key.seed" || fail "the seed file changed"
cmp -s "$store/rsa_key.der" "$testdata/keystore/rsa_key.der" || fail "the key file changed"

# The key store refused: defaults, and the file the key can read kept aside.
rm -f "$settings" "$settings".*
cp "$testdata/uisettings_keyring.txt" "$settings"
chmod 770 "$store"
start
within 50 show_label_is Show || fail "refused store, not the defaults: $($probe "$name" layout)"
quit
cmp -s "$settings.keyringKept" "$testdata/uisettings_keyring.txt" || fail "no kept copy"
grep -q 'kept it as .*/uisettings\.txt\.keyringKept:' "$log" || fail "the log does not name the copy"
grep -q '^{"scheme":1,"value":"' "$settings" || fail "the settings were not saved at exit"
chmod 700 "$store"
mv "$settings.keyringKept" "$settings"
start
within 50 show_label_is Anzeigen || fail "the copy put back, not German: $($probe "$name" layout)"
stop
[ "$(ls -A "$store")" = "$(printf 'rsa_key.der\nrsa_key.seed')" ] || fail "key store: $(ls -A "$store")"
cmp -s "$store/rsa_key.der" "$testdata/keystore/rsa_key.der" || fail "the key file changed"

# The store a link, and the key file in it a link too: refused, the file
# kept aside; the README's repair, then the copy put back.
rm -f "$settings" "$settings".*
cp "$testdata/uisettings_keyring.txt" "$settings"
mkdir -m 700 "$work/linked" "$work/keys"
mv "$store/rsa_key.seed" "$work/linked/"
mv "$store/rsa_key.der" "$work/keys/"
ln -s "$work/keys/rsa_key.der" "$work/linked/rsa_key.der"
rmdir "$store" && ln -s "$work/linked" "$store" || fail "cannot link the store"
start
within 50 show_label_is Show || fail "linked store, not the defaults: $($probe "$name" layout)"
quit
grep -q "Key store folder $store refused: it is a symbolic link; not used" "$log" ||
  fail "the log does not say the store is a link"
cmp -s "$settings.keyringKept" "$testdata/uisettings_keyring.txt" || fail "no kept copy"
(cd "$logs" && cp -RL keystore keystore.new && rm -r keystore && mv keystore.new keystore &&
  chmod 700 keystore && chmod 600 keystore/*) || fail "the README's repair failed"
mv "$settings.keyringKept" "$settings"
start
within 50 show_label_is Anzeigen || fail "repaired, not German: $($probe "$name" layout)"
stop
grep -q "Key store .* refused" "$log" && fail "still refused: $(grep "Key store .* refused" "$log")"
cmp -s "$store/rsa_key.der" "$testdata/keystore/rsa_key.der" || fail "the key file changed"

# Garbage in the keyring scheme and no keys: defaults, and no key is made.
rm -f "$store"/* "$settings" "$settings".*
printf '{"scheme":2,"value":"keyctl.%s"}\n' "$(head -c 400 /dev/zero | base64 -w 0)" > "$settings"
start
within 50 show_label_is Show || fail "not the defaults: $($probe "$name" layout)"
grep -q "Failed to load RSA key" "$log" || fail "no failed key load in the log"
stop
[ -z "$(ls -A "$store")" ] || fail "a key was made: $(ls -A "$store")"
echo ok
