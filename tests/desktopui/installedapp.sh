# Sourced by the tests that run the installed program. Sets install, ui,
# logs, settings, work (a temporary folder) and running (process ids killed
# at the end); the test defines fail() before calling install_build.

install=/usr/share/zuzazuzeza
ui="$install/braidnet_ui"
logs="$install/logs"
settings="$logs/uisettings.txt"
work=$(mktemp -d)
running=""
# A test stopped by a signal (Ctrl-C on the test command, the end of its
# run) still runs its EXIT trap, which takes away what it added to the
# machine: a user, the settings it set aside. Further signals, which the
# other processes of the run get meanwhile, neither stop that trap nor the
# commands it runs (they inherit the signals ignored).
trap 'trap "" HUP INT TERM; exit 129' HUP
trap 'trap "" HUP INT TERM; exit 130' INT
trap 'trap "" HUP INT TERM; exit 143' TERM

# Installs the build tree $1 into the installed paths and sets the user's
# settings files aside: the runs start without any, and they are put back at
# the end.
install_build() {
  cmake --install "$1" > "$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "install"; }
  mkdir -p "$logs" "$work/saved"
  cp -p "$settings" "$settings".* "$work/saved/" 2>/dev/null
  trap put_back EXIT
  rm -f "$settings" "$settings".*
}
put_back() {
  for pid in $running; do kill "$pid" 2>/dev/null; done
  wait
  rm -f "$settings" "$settings".*
  cp -p "$work/saved/"* "$logs/" 2>/dev/null
  rm -rf "$work"
}

# A name for a user the test makes, unlike any other test's: each test has
# a process namespace of its own, so its process id is no such name. A run
# that looks for the users of its own tests gives them BRAIDNET_TEST_USER_TAG
# (a few letters or digits) after the prefix.
test_user() {
  echo "$1-${BRAIDNET_TEST_USER_TAG:+$BRAIDNET_TEST_USER_TAG-}$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
}

. "$(dirname "$0")/../desktopui/waiting.sh"
