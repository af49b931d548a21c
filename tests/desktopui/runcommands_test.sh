#!/bin/sh
# The run and start commands before they start anything, in a copy of the
# source tree $1 with its own scripts and no build tree:
# - while another program listens on 127.0.0.1:9330, the run command says
#   so in one line and ends with status 1 within seconds, having installed,
#   configured and built nothing (apt-get, dpkg-query and cmake are
#   stand-ins on PATH that log each call; dpkg-query finds no package, so
#   that the install step would install);
# - a user's run command with packages missing names, in one line, the
#   command to run through sudo;
# - without the build tree, the start command names the command that builds
#   what it starts (the run command, with the same arguments);
# - with GoogleTest hidden (a mount namespace), the build command fails in
#   one line naming the command that installs it, and leaves no tree behind
#   that the run command can't configure: the run command then configures
#   the programs without the tests (CMake for real; installing packages,
#   building and installing are only logged) and goes on to the start
#   command (which finds nothing built).
# As root; uses the port 9330.
set -u
source="$(cd "$1" && pwd)"
. "$(dirname "$0")/waiting.sh"
work=$(mktemp -d)
listener=""
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  show_tails 20 "$work/out.txt" "$work/calls.txt"
  exit 1
}

# The copy: the source's entries as links, the scripts (which work in the
# folder above their own) as files.
copy="$work/src"
mkdir "$copy"
for entry in "$source"/*; do
  case "$(basename "$entry")" in
    build*|scripts) ;;
    *) ln -s "$entry" "$copy/" ;;
  esac
done
cp -R "$source/scripts" "$copy/"

# Stand-ins that log their calls into calls.txt.
fakes="$work/bin"
mkdir "$fakes"
for tool in apt-get dpkg-query cmake; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$work/calls.txt" > "$fakes/$tool"
  chmod +x "$fakes/$tool"
done
: > "$work/calls.txt"

# Exactly one line in out.txt, and it is $1.
one_line() {
  [ "$(wc -l < "$work/out.txt")" = 1 ] && [ "$(cat "$work/out.txt")" = "$1" ]
}

# 1. The port held.
ss -Hltn 'sport = :9330' | grep -q . && fail "port 9330 is taken before the test"
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 9330))
s.listen()
time.sleep(600)' &
listener=$!
within 100 eval "ss -Hltn 'sport = :9330' | grep -q ." || fail "the other program did not listen"
program=$(basename "$(readlink /proc/$listener/exe)")
PATH="$fakes:$PATH" timeout 20 sh "$copy/scripts/run.sh" < /dev/null > "$work/out.txt" 2>&1
status=$?
[ $status = 1 ] || fail "the run command ended with $status"
one_line "run: another program ($program, process $listener of root) holds 127.0.0.1:9330, the stand-in service's port: end it (kill $listener) and start this run again" ||
  fail "the run command said: $(cat "$work/out.txt")"
[ -s "$work/calls.txt" ] && fail "the run command went on: $(cat "$work/calls.txt")"
[ -e "$copy/build" ] && fail "the run command made the build tree"
kill "$listener"
wait "$listener" 2>/dev/null
listener=""

# The run command of a user who is not root (a stand-in id says so), with
# packages missing: one line names the command to run through sudo.
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 || exec /usr/bin/id "$@"\n' > "$fakes/id"
chmod +x "$fakes/id"
PATH="$fakes:$PATH" sh "$copy/scripts/run.sh" --gtk3 < /dev/null > "$work/out.txt" 2>&1
status=$?
[ $status = 1 ] && [ "$(wc -l < "$work/out.txt")" = 1 ] &&
  grep -q "^install-deps: packages missing: build-essential .*; install them as root: sudo sh scripts/run.sh --gtk3$" \
    "$work/out.txt" || fail "the user's run command with packages missing ended with $status: $(cat "$work/out.txt")"
grep -q "^apt-get" "$work/calls.txt" && fail "the user's run command ran apt-get"
rm "$fakes/id"

# 2. The start command's hint without the build tree: the run command with
# the same arguments (through sudo, when called through it), or the build
# command of what the run needs for a tree of another name.
while IFS='|' read -r sudo_user args command; do
  env -u SUDO_USER ${sudo_user:+SUDO_USER=$sudo_user} sh "$copy/scripts/start.sh" $args < /dev/null > "$work/out.txt" 2>&1
  status=$?
  [ $status = 1 ] && one_line "run: no ${args##* }/standins/service/braidnet_standin_service: build and install first ($command)" ||
    fail "start.sh $args (SUDO_USER=$sudo_user) ended with $status: $(cat "$work/out.txt")"
done <<EOF
|build|sh scripts/run.sh
nobody|--gtk3 build|sudo sh scripts/run.sh --gtk3
|--gtk3 other|sh scripts/build.sh other run
EOF

# 3. The build command without GoogleTest, then the run command's build.
# The stand-in cmake runs the real one to configure, and only logs building
# and installing.
real_cmake=$(command -v cmake)
cat > "$fakes/cmake" <<EOF
#!/bin/sh
echo "cmake \$*" >> "$work/calls.txt"
case "\$1" in
  --build|--install) exit 0 ;;
esac
exec "$real_cmake" "\$@"
EOF
hidden=""
for folder in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest; do
  [ -d "$folder" ] && hidden="$hidden $folder"
done
unshare --mount --propagation private sh -c '
  for folder in '"$hidden"'; do mount -t tmpfs none "$folder" || exit 1; done
  cd "$1"
  echo "== build" > "$2/out.txt"
  sh scripts/build.sh >> "$2/out.txt" 2>&1
  echo "== status $?" >> "$2/out.txt"
  echo "== run" >> "$2/out.txt"
  PATH="$3:$PATH" sh scripts/run.sh >> "$2/out.txt" 2>&1 < /dev/null' \
  hide "$copy" "$work" "$fakes"
expected="== build
build: GoogleTest, which the tests need, is not installed: install the tests' packages with sudo sh scripts/install-deps.sh test (the run command, sudo sh scripts/run.sh, builds the programs without them)
== status 1
== run
run: no build/standins/service/braidnet_standin_service: build and install first (sh scripts/run.sh)"
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "without GoogleTest: $(cat "$work/out.txt")"
grep -q '^BRAIDNET_BUILD_TESTS:BOOL=OFF$' "$copy/build/CMakeCache.txt" || fail "the run's build has the tests on"
grep -q "^cmake --build build --target braidnet_programs$" "$work/calls.txt" &&
  grep -q "^cmake --install build$" "$work/calls.txt" || fail "the run's build went: $(cat "$work/calls.txt")"
echo "ok: the held port refused before any step; the start command's hints; the run's build without GoogleTest"
