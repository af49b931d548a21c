#!/bin/sh
# Usage: unwritable.sh BUILD
# Prints the first place that building into BUILD and installing need to
# write and the caller can't: the build tree (or, while it doesn't exist,
# the folder it would be made in) and a file in it, then the install
# folders named by the tree's cache or the defaults. Prints nothing when
# every one can be written.
set -eu
build="$1"
cached() {
  value=""
  [ -f "$build/CMakeCache.txt" ] && value=$(sed -n "s/^$1:PATH=//p" "$build/CMakeCache.txt")
  echo "${value:-$2}"
}
# A folder not made yet is made in the nearest existing one above it.
existing() {
  path="$1"
  while [ ! -e "$path" ]; do path=$(dirname "$path"); done
  echo "$path"
}
first=$(existing "$build")
[ -w "$first" ] || { echo "$first"; exit 0; }
if [ -d "$build" ]; then
  file=$(find "$build" ! -writable -print -quit 2>/dev/null)
  [ -z "$file" ] || { echo "$file"; exit 0; }
fi
data=$(cached BRAIDNET_DESKTOP_DATA_DIR /usr/share)
for folder in "$(cached BRAIDNET_INSTALL_DIR /usr/share/zuzazuzeza)" \
  "$data/applications" "$data/icons/hicolor"; do
  place=$(existing "$folder")
  [ -w "$place" ] || { echo "$place"; exit 0; }
done
