# Sourced by the scripts that give a command a /tmp of its own (on_display.sh,
# private_run.sh), in a mount namespace of their own.
#
# private_tmp MODE PATH...
# Mounts an empty tmpfs (mode MODE) on /tmp and binds back, at the same
# path, the working folder, each PATH (a file or a folder) and the files the
# sanitizer options name (log_path's folder, suppressions) that lie under
# the /tmp it covers, so that a source or build tree there, a bus
# configuration in it or a folder for sanitizer reports stays in reach. The
# folders above a bound path are made readable for everyone (the tests'
# ordinary users reach the tree through them); nothing else of the covered
# /tmp is seen. Paths that don't exist or lie elsewhere are skipped.
private_tmp() {
  mode="$1"
  shift
  kept=$(
    for path in "$PWD" "$@" $(sanitizer_paths); do
      path=$(realpath -e -- "$path" 2>/dev/null) || continue
      case "$path" in /tmp/?*) printf '%s\n' "$path" ;; esac
    done | LC_ALL=C sort -u
  )
  # The covered /tmp stays reachable through the working folder of this
  # subshell. Paths are split at line ends only.
  (
    IFS='
'
    umask 022
    cd /tmp || exit 1
    mount -t tmpfs -o mode="$mode" none /tmp || exit 1
    bound=""
    printf '%s\n' "$kept" | while IFS= read -r path; do
      [ -n "$path" ] || continue
      # One under a path bound already is reached through it.
      inside=""
      for done_path in $bound; do
        case "$path" in "$done_path"/*) inside=1 ;; esac
      done
      [ -z "$inside" ] || continue
      if [ -d "./${path#/tmp/}" ]; then
        mkdir -p "$path"
      else
        mkdir -p "$(dirname "$path")" && { [ -e "$path" ] || : > "$path"; }
      fi || exit 1
      mount --no-canonicalize --bind "./${path#/tmp/}" "$path" || exit 1
      bound="$bound
$path"
    done
  ) || { echo "cannot keep $kept in a /tmp of its own" >&2; return 1; }
  # The working folder, when it is under /tmp, is reached through the new
  # mounts again.
  cd "$PWD" 2>/dev/null || cd /
}

# The files and folders the sanitizer options of the environment name.
sanitizer_paths() {
  for options in "${ASAN_OPTIONS:-}" "${LSAN_OPTIONS:-}" "${TSAN_OPTIONS:-}" "${UBSAN_OPTIONS:-}"; do
    printf '%s\n' "$options" | tr ': ' '\n\n' | sed -n \
      -e 's|^log_path=\(/.*\)/[^/]*$|\1|p' -e 's|^suppressions=\(/.*\)$|\1|p'
  done
}
