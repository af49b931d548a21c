#!/bin/sh
# Each program links the one GTK it is built for and its WebKit, never the
# other toolkit: arguments are pairs of a program and its GTK ("gtk-4" or
# "gtk-3").
set -u
status=0
while [ $# -ge 2 ]; do
  program="$1"
  want="$2"
  shift 2
  case "$want" in
    gtk-4) other=gtk-3; webkit=libwebkitgtk-6.0; otherwebkit=libwebkit2gtk-4 ;;
    gtk-3) other=gtk-4; webkit=libwebkit2gtk-4.0; otherwebkit=libwebkitgtk-6 ;;
    *) echo "unknown toolkit $want"; exit 1 ;;
  esac
  libs=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
  echo "$libs" | grep -q "lib$want\.so" || { echo "FAIL: $program does not link lib$want"; status=1; }
  echo "$libs" | grep -q "$webkit" || { echo "FAIL: $program does not link $webkit"; status=1; }
  if echo "$libs" | grep -q -e "lib$other\.so" -e "$otherwebkit"; then
    echo "FAIL: $program links the other toolkit:"
    echo "$libs" | grep -e "lib$other" -e "$otherwebkit"
    status=1
  fi
done
[ $status = 0 ] && echo ok
exit $status
