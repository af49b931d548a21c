#!/bin/sh
# The installed program run by an ordinary user (one made for the test, with
# a home of its own) next to the stand-in service on 127.0.0.1:9330. It
# can't write the installed log folder, so it keeps its log, settings and
# crash dumps in ~/.local/state/zuzazuzeza/ (made 0700, its files 0600) and
# says so once in its log; a second start hands its command line to the
# first; a setting saved in one run is read by the next.
# Then its key store, beside the settings, made root's: first the folder,
# then only the key file in it, neither of which the user can open. Each is
# logged as another user's, and the settings file under the key is kept
# aside; the README's repair for that reason (as root, `chown -R USER:
# keystore`) and the kept file put back bring the settings back.
# As root: installs the build tree $1, makes the user and runs this script
# again as that user, on a display and session bus of the user's own, and
# removes the user at the end. $2 is the stand-in service program.
set -u

if [ "${1:-}" = "--as-user" ]; then
  phase="$2"
  ui=/usr/share/zuzazuzeza/braidnet_ui
  own="$HOME/.local/state/zuzazuzeza"
  pids=""
  trap 'for p in $pids; do kill "$p" 2>/dev/null; done' EXIT
  fail() {
    echo "FAIL (as $(id -un), $phase): $*"
    [ -n "${log:-}" ] && [ -f "$log" ] && { echo "--- $log"; tail -n 40 "$log"; }
    exit 1
  }
  . "$(dirname "$0")/waiting.sh"
  newest_log() { log=$(ls -t "$own"/ZuzazuzeZA_*.log_0 2>/dev/null | head -n 1) && [ -n "$log" ]; }
  logged() { grep -qF "$1" "$log"; }
  # One run without a window that waits for the line $1 and then ends
  # through the command line, so that it saves on the way out.
  run_until_logged() {
    wanted="$1"
    next_second
    "$ui" autorun < /dev/null > /dev/null 2>&1 &
    app=$!
    pids="$app"
    within 200 registered || fail "the program did not register on the session bus"
    within 100 eval 'newest_log && logged "$wanted"' || fail "not logged: $wanted"
    next_second
    "$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
    wait "$app" || fail "the run ended with $?"
    pids=""
  }
  case "$phase" in
    refused)
      run_until_logged "$3"
      echo "ok as $(id -un): $3"
      exit 0
      ;;
    repaired)
      mv "$own/uisettings.txt.keyringKept" "$own/uisettings.txt" || fail "no kept settings file"
      run_until_logged "settings read from "
      grep "settings read from " "$log" | grep -q "/uisettings\.txt\$" ||
        fail "the settings were not read from the kept file"
      grep "Key store .* refused" "$log" && fail "still refused"
      echo "ok as $(id -un): the kept settings read"
      exit 0
      ;;
  esac

  # First run: the folder is made and named; "hwaoff" is saved.
  "$ui" hwaoff autorun < /dev/null > /dev/null 2>&1 &
  first=$!
  pids="$first"
  within 200 registered || fail "the first start did not register on the session bus"
  within 100 newest_log || fail "no log in $own"
  within 100 logged "logs, settings and crash dumps are kept in $own/ (the installed log folder is not writable)" ||
    fail "the log does not name the folder"
  [ "$(grep -c 'logs, settings and crash dumps are kept in' "$log")" = 1 ] || fail "the folder is named more than once"
  within 100 logged "Setting default HWA state" || fail "hwaoff was not taken"
  # A second start hands over to the first.
  next_second
  "$ui" windowed < /dev/null > /dev/null 2>&1 || fail "the second start ended with $?"
  within 100 logged "showing previous window" || fail "the first instance did not get the second start"
  next_second
  "$ui" exit < /dev/null > /dev/null 2>&1 || fail "the exit start ended with $?"
  wait "$first" || fail "the first run ended with $?"
  pids=""

  [ "$(stat -c %a "$own")" = 700 ] || fail "the folder is $(stat -c %a "$own")"
  [ -f "$own/uisettings.txt" ] || fail "no settings file in $own: $(ls "$own")"
  for f in "$own"/*; do
    [ -f "$f" ] && [ "$(stat -c %a "$f")" != 600 ] && fail "$f is $(stat -c %a "$f")"
  done

  # Second run: the saved setting is read back.
  run_until_logged "Loading default HWA state"
  echo "ok as $(id -un)"
  exit 0
fi

build="$1"
standin="$2"
. "$(dirname "$0")/installedapp.sh"
user=$(test_user braidnet-e2e)
home=""

fail() {
  echo "FAIL: $*"
  [ -f "$work/user.txt" ] && { echo "--- as the user"; cat "$work/user.txt"; }
  exit 1
}
cleanup() {
  # Not stopped halfway by a signal: the user goes.
  trap '' HUP INT TERM
  # Before put_back, whose wait a process that outlives its TERM holds up
  # until the run's end kills this shell too.
  userdel --force "$user" 2>/dev/null
  put_back
  [ -n "$home" ] && rm -rf "$home"
}

install_build "$build"
trap cleanup EXIT
home=$(mktemp -d /tmp/braidnet-user.XXXXXX)
useradd --no-create-home --home-dir "$home" --shell /usr/sbin/nologin --user-group "$user" ||
  fail "cannot make the user $user"
chown "$user:$user" "$home"

ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken"
"$standin" --port 9330 < /dev/null > "$work/service.txt" 2>&1 &
running="$!"
within 100 grep -q '^listening 9330' "$work/service.txt" || fail "the stand-in service did not start"

# Runs this script as the user with the arguments given, on a display and
# session bus of the user's own.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin \
    $(kept_test_env) \
    xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session --config-file="$(dirname "$(realpath "$0")")/../bus/session.conf" -- \
    sh "$(realpath "$0")" --as-user "$@" \
    >> "$work/user.txt" 2>&1 || fail "the runs as $user ($1)"
}
as_user runs

# The key store made root's (mode 0700, key files 0600), under the settings
# file the test data's key pair reads.
testdata="$(dirname "$(realpath "$0")")/../app/testdata"
own="$home/.local/state/zuzazuzeza"
store="$own/keystore"
rm -f "$own"/uisettings.txt*
mkdir -m 700 "$store" &&
  cp "$testdata/keystore/rsa_key.seed" "$testdata/keystore/rsa_key.der" "$store/" &&
  chmod 600 "$store"/* || fail "cannot make the key store"
install -m 600 -o "$user" -g "$user" "$testdata/uisettings_keyring.txt" "$own/uisettings.txt" ||
  fail "cannot write the settings file"
kept_is_the_file() {
  cmp -s "$own/uisettings.txt.keyringKept" "$testdata/uisettings_keyring.txt" ||
    fail "the settings file was not kept aside: $(ls "$own")"
}
as_user refused "Key store folder $store refused: it belongs to another user (uid 0); not used"
kept_is_the_file
# The folder the user's, the key file in it still root's.
chown "$user:" "$store" "$store/rsa_key.seed"
mv "$own/uisettings.txt.keyringKept" "$own/uisettings.txt"
as_user refused "Key store file $store/rsa_key.der refused: it belongs to another user (uid 0); not used"
kept_is_the_file
# The README's repair for that reason, then the kept file put back.
(cd "$own" && chown -R "$user": keystore) || fail "the README's repair failed"
as_user repaired
cat "$work/user.txt"
