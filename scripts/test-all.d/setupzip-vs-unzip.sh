#!/bin/sh
# setupzip against Info-ZIP unzip, with the native build in ./build:
# - a stored archive made by zip extracts to the same tree as unzip makes,
#   and setupzip list shows the same entries as unzip -l;
# - list and test over the real-world archives in tests/fixtures/real finish
#   without a crash (exit status 0 to 3) and every refusal or failure comes
#   with a message.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
setupzip=$root/build/tools/setupzip
[ -x "$setupzip" ] || { echo "setupzip-vs-unzip: build $setupzip first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with nested folders, an empty file and folder, odd names and a 200 KB file.
mkdir -p "$work/src/docs/deep/er" "$work/src/empty folder" "$work/src/bin"
printf 'readme\n' > "$work/src/README"
: > "$work/src/docs/empty.txt"
printf 'with spaces\n' > "$work/src/docs/a name with spaces.txt"
printf 'deep\n' > "$work/src/docs/deep/er/file.txt"
head -c 200000 /dev/urandom > "$work/src/bin/random.bin"
# -X: no extra fields, so unzip takes the same MS-DOS times as the engine.
(cd "$work/src" && zip -q -X -r -0 "$work/stored.zip" .)

"$setupzip" -q extract -d "$work/ours" "$work/stored.zip"
(cd "$work" && unzip -q stored.zip -d "$work/theirs")
diff -r "$work/ours" "$work/theirs"
# Modification times come from the archive on both sides.
(cd "$work/ours" && find . -type f -exec stat -c '%Y %n' {} + | sort) > "$work/times-ours"
(cd "$work/theirs" && find . -type f -exec stat -c '%Y %n' {} + | sort) > "$work/times-theirs"
diff "$work/times-ours" "$work/times-theirs"

# Names: the last column of both listings (from its fixed start), between their dashed rules.
names() { awk -v from="$1" '/^-----/ { n++; next } n == 1 { print substr($0, from) }'; }
"$setupzip" list "$work/stored.zip" | names 59 > "$work/list-ours"
unzip -l "$work/stored.zip" | names 31 > "$work/list-theirs"
diff "$work/list-ours" "$work/list-theirs"
[ "$(wc -l < "$work/list-ours")" -eq 10 ]
"$setupzip" -q test "$work/stored.zip"
echo "setupzip-vs-unzip: stored archive: same tree, same times, same names"

# Real-world archives of other projects' test suites.
fixtures=$root/tests/fixtures/real
total=0 listed=0 refused=0 allgood=0 somebad=0
for archive in "$fixtures"/*/*.zip; do
  [ -f "$archive" ] || continue
  total=$((total + 1))
  for command in list test; do
    status=0
    "$setupzip" -q $command "$archive" > "$work/out" 2> "$work/err" || status=$?
    if [ "$status" -gt 3 ] || [ "$status" -eq 2 ]; then
      echo "setupzip-vs-unzip: setupzip $command $archive ended with status $status" >&2
      exit 1
    fi
    if [ "$status" -ne 0 ] && [ ! -s "$work/err" ]; then
      echo "setupzip-vs-unzip: setupzip $command $archive failed without a message" >&2
      exit 1
    fi
    case "$command:$status" in
      list:0) listed=$((listed + 1)) ;;
      list:*) refused=$((refused + 1)) ;;
      test:0) allgood=$((allgood + 1)) ;;
      test:1) somebad=$((somebad + 1)) ;;
    esac
  done
done
echo "setupzip-vs-unzip: $total real archives: $listed listed, $refused refused;" \
  "tested: $allgood all good, $somebad with entries not good"
