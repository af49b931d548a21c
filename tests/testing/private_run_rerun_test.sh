#!/bin/sh
# The end-to-end wrapper (private_run.sh) and the sanitizer reports of a
# test: a test that fails while its only reports say that LeakSanitizer's
# tracer crashed runs once more and counts by its second result, its first
# reports kept aside; a leak, any other "ERROR: " report beside the tracer's,
# or a failure without reports fails at once, and a test that passes runs
# once. The test is a stand-in that writes stand-in reports where log_path
# says, from a stand-in build tree. $1 is the session bus configuration.
set -u
bus="$1"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/braidnet-rerun-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for file in "$work"/*.txt; do [ -f "$file" ] && { echo "--- $file"; cat "$file"; }; done
  exit 1
}
mkdir "$work/build" "$work/reports"
: > "$work/build/cmake_install.cmake"

# The stand-in test: run N does what the case's word N says (each word is
# reports joined by "+" (tracer, leak, error, none) and its status after a
# "/").
cat > "$work/test.sh" <<'EOF'
name="$1" work="$2"
shift 2
echo run >> "$work/$name.runs"
eval "step=\${$(wc -l < "$work/$name.runs")}"
log=$(printf '%s' "$ASAN_OPTIONS" | sed 's|.*log_path=\([^:]*\).*|\1|')
n=0
for report in $(echo "${step%/*}" | tr + ' '); do
  [ "$report" != none ] || continue
  n=$((n + 1))
  case "$report" in
    tracer) printf '%s\n' "Tracer caught signal 11: addr=0x0 pc=0x7f0000001000 sp=0x7f0000002000" \
              "==$n==LeakSanitizer has encountered a fatal error." \
              "==$n==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)" ;;
    leak) printf '%s\n' "==$n==ERROR: LeakSanitizer: detected memory leaks" \
            "Direct leak of 8 byte(s) in 1 object(s) allocated from:" ;;
    error) printf '%s\n' "==$n==ERROR: AddressSanitizer: heap-use-after-free on address 0x1" ;;
  esac > "$log.$n"
done
exit "${step#*/}"
EOF

# name, then what each run does, then the wrapper's status and the runs.
while read -r name first second status runs; do
  (
    ASAN_OPTIONS="detect_leaks=1:log_path=$work/reports/report" BRAIDNET_E2E_NAME="$name" \
      sh "$here/private_run.sh" "$work/build" "$bus" sh "$work/test.sh" "$name" "$work" \
      "$first" "$second" > "$work/$name.txt" 2>&1
    echo "$name $? $status $runs" > "$work/$name.result"
  ) &
done <<'EOF'
tracer_then_pass tracer/1 none/0 0 2
tracer_twice tracer/1 tracer/1 1 2
tracer_then_leak tracer/1 leak/1 1 2
two_tracers_then_pass tracer+tracer/1 none/0 0 2
leak leak/1 none/0 1 1
tracer_and_error tracer+error/1 none/0 1 1
no_report none/1 none/0 1 1
passes_beside_a_tracer tracer/0 none/0 0 1
EOF
wait

for result in "$work"/*.result; do
  read -r name got status runs < "$result"
  [ "$got" = "$status" ] || fail "$name: the wrapper ended with $got, not $status"
  [ "$(wc -l < "$work/$name.runs")" = "$runs" ] || fail "$name: ran $(wc -l < "$work/$name.runs") times"
  aside=$(ls "$work/reports/report.$name".*.first-run 2>/dev/null | wc -l)
  if [ "$runs" = 2 ]; then
    [ "$aside" -ge 1 ] || fail "$name: the first run's reports were not kept aside"
  else
    [ "$aside" = 0 ] || fail "$name: reports set aside without a second run"
  fi
done
[ "$(ls "$work"/*.result | wc -l)" = 8 ] || fail "not every case ran"
echo "ok: a failure with only the tracer's reports runs again, counted by its second result"
