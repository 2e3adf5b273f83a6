#!/bin/sh
# At run time the library needs libc alone (and the dynamic loader).
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $needed"
for lib in $needed; do
  case $lib in
    libc.so.*|ld-linux*.so.*) ;;
    *) echo "unexpected dependency: $lib"; exit 1 ;;
  esac
done
