#!/bin/sh
# The wrappers of the tests (on_display.sh, private_run.sh) with the source
# and build trees under the machine's /tmp, as in a clone made there: each
# command still finds the wrappers, the bus configuration, its working
# folder, the build tree, which is installed, and the folder for sanitizer
# reports, where its report lands; and nothing else of that /tmp.
# Runs in a /tmp of its own, with copies of the wrappers and the bus
# configuration in a source tree there and a stand-in build tree whose
# install leaves a mark in the (private) install folder.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private sh "$0" --inside "$@"
fi
# The wrappers and the bus configuration are read before the /tmp of this
# test covers them (the tree under test may be under /tmp itself).
copies=$(mktemp -d /var/tmp/braidnet-tree-under-tmp.XXXXXX) || exit 1
cp -R "$here" "$here/../bus" "$copies/" && mount -t tmpfs -o mode=1777 none /tmp ||
  { rm -rf "$copies"; exit 1; }
fail() {
  echo "FAIL: $*"
  for file in "$tree"/*.txt; do [ -f "$file" ] && { echo "--- $file"; cat "$file"; }; done
  exit 1
}

tree="/tmp/a clone"
source="$tree/src" build="$tree/build" reports=/tmp/reports
mkdir -p "$source/tests" "$build/tests/sub" "$reports" || fail "cannot make the trees"
cp -R "$copies/." "$source/tests/"
rm -rf "$copies"
echo 'file(WRITE "/usr/share/zuzazuzeza/tree-under-tmp" "installed")' > "$build/cmake_install.cmake"
touch /tmp/elsewhere "$build/tests/sub/here.txt"

# What each command checks, as the test would.
cat > "$source/check.sh" <<'EOF'
build="$1" installed="$2"
[ -f tests/sub/here.txt ] || [ -f here.txt ] || { echo "no working folder"; exit 1; }
[ -f "$build/cmake_install.cmake" ] || { echo "no build tree"; exit 1; }
[ ! -e /tmp/elsewhere ] || { echo "sees the rest of the machine's /tmp"; exit 1; }
if [ "$installed" = installed ]; then
  [ "$(cat /usr/share/zuzazuzeza/tree-under-tmp)" = installed ] || { echo "not installed"; exit 1; }
fi
# A sanitizer's report goes where log_path says (with the test's name
# after it in an end-to-end run).
log=$(printf '%s' "$ASAN_OPTIONS" | sed 's|.*log_path=\([^:]*\).*|\1|')
echo report > "$log.$$" || { echo "cannot write $log.$$"; exit 1; }
echo ok
EOF

bus="$source/tests/bus/session.conf"
cd "$build/tests/sub" || fail "no working folder"
ASAN_OPTIONS="log_path=$reports/display" sh "$source/tests/testing/on_display.sh" \
  "$bus" sh "$source/check.sh" "$build" no > "$tree/on_display.txt" 2>&1 ||
  fail "a command on a display of its own"
cd "$build" || fail "no build tree"
ASAN_OPTIONS="log_path=$reports/report" BRAIDNET_E2E_NAME=tree_test \
  sh "$source/tests/testing/private_run.sh" "$build" "$bus" \
  sh "$source/check.sh" "$build" installed > "$tree/private_run.txt" 2>&1 ||
  fail "an end-to-end run"
ls "$reports"/display.* > /dev/null 2>&1 || fail "no report from the display's command"
ls "$reports"/report.tree_test.* > /dev/null 2>&1 || fail "no report from the end-to-end run"
[ ! -e /usr/share/zuzazuzeza/tree-under-tmp ] || fail "the run's install is outside"
echo "ok: both wrappers with the trees, the bus configuration and the reports under /tmp"
