#!/bin/sh
# ZIP64 archives of several GiB, made by make_zip64.py on sparse files:
# setupzip lists, tests and extracts each as Info-ZIP unzip does.
#   zip64_large.sh SETUPZIP WORKROOT [ARCHIVE ...]   (big-deflate big-stored many)
# - list -l is unzip -l's listing, and list (unzip -v's columns) gives every
#   entry's size and CRC-32 as the maker wrote them, as unzip -v does;
# - test and unzip -t both find every entry good;
# - the extracted tree is unzip's (the small entries byte for byte against
#   unzip's own extraction; the entries of GiB of zeros by size and bytes
#   against /dev/zero, so that no second copy is kept).
# WORKROOT needs some 6 GB free (one extracted archive at a time); what is
# made there is deleted again.
set -eu
setupzip=$1
root=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for tool in unzip python3 cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "zip64_large: $tool is missing" >&2; exit 77; }
done
mkdir -p "$root"
free_kb=$(df -Pk "$root" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt 7000000 ]; then
  echo "zip64_large: less than 7 GB free in $root" >&2
  exit 77
fi
work=$(mktemp -d "$root/zip64.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fail() {
  echo "zip64_large: $*" >&2
  exit 1
}

names=${*:-big-deflate big-stored many}
for name in $names; do
  start=$(date +%s)
  python3 "$here/make_zip64.py" "$work" "$name"
  zip=$work/$name.zip
  manifest=$work/$name.txt
  size=$(stat -c %s "$zip")
  count=$(wc -l < "$manifest")

  # The listing in unzip -l's columns, header and totals included.
  "$setupzip" list -l "$zip" > "$work/l-ours" || fail "$name: list -l failed"
  unzip -l "$zip" > "$work/l-theirs"
  diff "$work/l-ours" "$work/l-theirs" > /dev/null || {
    diff "$work/l-ours" "$work/l-theirs" | head -20 >&2
    fail "$name: list -l differs from unzip -l"
  }
  # Sizes and CRCs in unzip -v's columns, against the maker's and unzip's.
  columns() { awk '/^-----/ { n++; next } n == 1 { print $8, $1, $7 }'; }
  "$setupzip" list "$zip" | columns > "$work/v-ours"
  unzip -v "$zip" | columns > "$work/v-theirs"
  cmp -s "$work/v-ours" "$manifest" || fail "$name: list's sizes or CRCs differ from what was written"
  cmp -s "$work/v-theirs" "$manifest" || fail "$name: unzip -v disagrees with what was written"

  "$setupzip" -q test "$zip" || fail "$name: test found entries not good"
  unzip -tqq "$zip" || fail "$name: unzip -t found entries not good"

  "$setupzip" -q extract -d "$work/ours" "$zip" || fail "$name: extract failed"
  # Entries of GiB of zeros: their size, and every byte a zero; the rest
  # against unzip's extraction of the same entries.
  small=""
  big=0
  while read -r entry length _; do
    if [ "$length" -ge 100000000 ]; then
      [ "$(stat -c %s "$work/ours/$entry")" = "$length" ] || fail "$name: $entry has the wrong size"
      cmp -n "$length" "$work/ours/$entry" /dev/zero || fail "$name: $entry is not all zeros"
      rm -f "$work/ours/$entry"
      big=$((big + 1))
    else
      small=yes
    fi
  done < "$manifest"
  if [ -n "$small" ]; then
    if [ "$big" -gt 0 ]; then
      # unzip leaves the big ones out; ours are checked and gone already.
      awk '$2 < 100000000 { print $1 }' "$manifest" > "$work/small"
      # shellcheck disable=SC2046 # names without spaces
      unzip -qq -d "$work/theirs" "$zip" $(cat "$work/small")
    else
      unzip -qq -d "$work/theirs" "$zip"
    fi
    diff -r "$work/ours" "$work/theirs" || fail "$name: extracted tree differs from unzip's"
  fi
  files=$(find "$work/ours" -type f | wc -l)
  [ $((files + big)) -eq "$count" ] || fail "$name: $((files + big)) files extracted of $count"
  rm -rf "$work/ours" "$work/theirs" "$zip" "$manifest"
  echo "zip64_large: $name: $size bytes, $count entries ($big of GiB of zeros):" \
    "listed, tested and extracted as unzip does ($(($(date +%s) - start)) s)"
done
