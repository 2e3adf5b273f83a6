#!/bin/sh
# The library exports exactly the names of the generated export list, and
# every one of them belongs to the finished library's list.
set -eu
lib=$1 expected=$2 full=$3
actual=$(mktemp) want=$(mktemp)
trap 'rm -f "$actual" "$want"' EXIT
nm -D --defined-only "$lib" | awk 'NF >= 3 && $2 != "A" { print $3 }' | sed 's/@.*//' | sort -u > "$actual"
sort -u "$expected" > "$want"
status=0
extra=$(comm -23 "$actual" "$want")
missing=$(comm -13 "$actual" "$want")
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
unknown=$(sed '/^#/d' "$full" | sort -u | comm -23 "$want" -)
if [ -n "$unknown" ]; then echo "declared but not a name of the library:"; echo "$unknown"; status=1; fi
[ -s "$want" ] || { echo "the export list is empty"; exit 1; }
[ $status -eq 0 ] && echo "$(wc -l < "$want") names exported as listed"
exit $status
