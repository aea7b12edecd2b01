#!/bin/sh
# setupzip where an unzip user's habits meet it, against Info-ZIP unzip on an
# archive made by Info-ZIP zip:
# - list -l prints what unzip -l prints;
# - test -v and extract -v print unzip's lines (test: less unzip's last line);
# - extract -j junks paths as unzip -j does (the later of two names wins with -o);
# - list -0 gives the names as they are, each ended by a NUL (against Python's zipfile).
# usage: setupzip_as_unzip.sh SETUPZIP
set -eu
setupzip=$1
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "setupzip_as_unzip: needs zip and unzip"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "setupzip_as_unzip: $*" >&2; exit 1; }

mkdir -p "$work/src/docs/deep" "$work/src/other"
printf 'read me\r\n' > "$work/src/README.TXT"
seq 1 20000 > "$work/src/docs/deep/numbers.txt"
echo one > "$work/src/docs/same.txt"
echo two > "$work/src/other/same.txt"
echo spaced > "$work/src/other/name with spaces.txt"
# An even second: zip rounds odd ones up in the DOS time, while unzip -l shows
# the extra field's exact time, a minute apart at :59.
find "$work/src" -exec touch -t 202601021530.00 {} +
(cd "$work/src" && zip -q -r "$work/a.zip" .)
cd "$work"

"$setupzip" list -l a.zip > ours
unzip -l a.zip > theirs
cmp ours theirs || fail "list -l differs from unzip -l: $(diff ours theirs)"

"$setupzip" test -v --threads 1 a.zip > ours 2> err
unzip -t a.zip | sed '$d' > theirs
cmp ours theirs || fail "test -v differs from unzip -t: $(diff ours theirs)"
"$setupzip" test -v --threads 4 a.zip > ours4 2> err
cmp ours ours4 || fail "test -v on four threads differs from one"

# Destinations of one length: unzip pads the names to a column.
"$setupzip" extract -v -d out1 a.zip > ours 2> err
unzip -d out2 a.zip | sed 's#out2/#out1/#' > theirs
cmp ours theirs || fail "extract -v differs from unzip: $(diff ours theirs)"
diff -r out1 out2 || fail "extract differs from unzip"

"$setupzip" -q extract -jo -d junk a.zip
unzip -q -jo -d junk2 a.zip
diff -r junk junk2 || fail "extract -j differs from unzip -j"
last=$(unzip -Z1 a.zip | grep 'same.txt$' | tail -n 1)
cmp junk/same.txt "src/$last" || fail "extract -jo: the later same.txt did not win"
[ -z "$(find junk -mindepth 1 -type d)" ] || fail "extract -j made a folder"

# Names with a tab, a new line and an escape.
python3 - odd.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["tab\there.txt", "new\nline.txt", "esc\x1b[2J.txt", "caf\u00e9/"]:
        z.writestr(name, b"x")
PY
"$setupzip" list -0 odd.zip > ours
python3 -c 'import sys, zipfile; sys.stdout.buffer.write(b"".join(n.encode() + b"\0" for n in zipfile.ZipFile(sys.argv[1]).namelist()))' odd.zip > theirs
cmp ours theirs || fail "list -0 names differ from zipfile's"
echo "setupzip_as_unzip: list -l, test -v, extract -v, -j and list -0 as unzip"
