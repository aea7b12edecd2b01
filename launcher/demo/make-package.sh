#!/bin/sh
# Makes a demo package with Info-ZIP zip: a small tree with folders, deflated
# and stored entries, and the given installer as "Setup.exe" at its root.
# usage: make-package.sh OUT.zip WORKDIR [INSTALLER [bzip2]]   (no INSTALLER: no Setup.exe)
# "bzip2" adds data/bzip2.txt in a method the engine does not decode (12),
# written by Python's zipfile.
# The tree stays in WORKDIR/tree for comparisons.
set -eu
out=$1
work=$2
installer=${3:-}
extra=${4:-}
rm -rf "$work" "$out"
tree=$work/tree
mkdir -p "$tree/data/docs" "$tree/empty"
[ -z "$installer" ] || cp "$installer" "$tree/Setup.exe"
cat > "$tree/readme.txt" <<'TEXT'
Corvane's Glimmerwick 3.0 - demo package.
This tree was unpacked by Setup from its embedded package; the installer
"Setup.exe" beside it was then started in this folder.
TEXT
i=0
while [ $i -lt 200 ]; do
  echo "Line $i of the licence text that deflate squeezes well."
  i=$((i + 1))
done > "$tree/data/docs/licence.txt"
# Incompressible bytes, stored as they are.
python3 -c 'import random,sys; r=random.Random(1); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(20000)))' \
  > "$tree/data/random.bin"
find "$tree" -exec touch -d '2025-04-14 13:25:24' {} +
cd "$tree"
outabs=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
zip -q -X -r -9 "$outabs" . -x data/random.bin
zip -q -X -0 "$outabs" data/random.bin
if [ "$extra" = bzip2 ]; then
  python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as z:
    z.writestr("data/bzip2.txt", "Packed by a method Setup cannot unpack.\n" * 50, zipfile.ZIP_BZIP2)' "$outabs"
fi
