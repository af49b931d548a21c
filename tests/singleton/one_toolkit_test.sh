#!/bin/sh
# Each program's application module links the one GTK it is built for and
# its WebKit, never the other toolkit, and the program's executable, the
# first stage that loads the module, links neither: arguments are triples
# of a program, its module and its GTK ("gtk-4" or "gtk-3").
set -u
status=0
while [ $# -ge 3 ]; do
  program="$1"
  module="$2"
  want="$3"
  shift 3
  case "$want" in
    gtk-4) other=gtk-3; webkit=libwebkitgtk-6.0; otherwebkit=libwebkit2gtk-4 ;;
    gtk-3) other=gtk-4; webkit=libwebkit2gtk-4.0; otherwebkit=libwebkitgtk-6 ;;
    *) echo "unknown toolkit $want"; exit 1 ;;
  esac
  libs=$(ldd "$module") || { echo "ldd failed on $module"; exit 1; }
  echo "$libs" | grep -q "lib$want\.so" || { echo "FAIL: $module does not link lib$want"; status=1; }
  echo "$libs" | grep -q "$webkit" || { echo "FAIL: $module does not link $webkit"; status=1; }
  if echo "$libs" | grep -q -e "lib$other\.so" -e "$otherwebkit"; then
    echo "FAIL: $module links the other toolkit:"
    echo "$libs" | grep -e "lib$other" -e "$otherwebkit"
    status=1
  fi
  first=$(ldd "$program") || { echo "ldd failed on $program"; exit 1; }
  if echo "$first" | grep -q -e "libgtk" -e "libwebkit" -e "libglib"; then
    echo "FAIL: $program links what its module should load:"
    echo "$first" | grep -e "libgtk" -e "libwebkit" -e "libglib"
    status=1
  fi
done
[ $status = 0 ] && echo ok
exit $status
