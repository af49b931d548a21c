# Sourced by the scripts that read the sanitizer reports of test runs
# (scripts/test.sh, tests/testing/private_run.sh).
#
# tracer_failure_only FILE
# Whether the report FILE says no more than that LeakSanitizer's tracer
# crashed as its process ended ("Tracer caught signal 11 ...", "LeakSanitizer
# has encountered a fatal error"). The process then ends with the
# sanitizer's exit code as for a leak, but its leaks went unchecked and
# nothing was found in it. A leak ("ERROR: LeakSanitizer: detected memory
# leaks") and every other finding carry an "ERROR: " line.
tracer_failure_only() {
  grep -q 'LeakSanitizer has encountered a fatal error' "$1" && ! grep -q 'ERROR: ' "$1"
}
