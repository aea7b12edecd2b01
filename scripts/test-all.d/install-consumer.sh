#!/bin/sh
# cmake --install of the native build (./build) into a scratch prefix, then
# tests/consumer, a project of its own, found the engine there with
# find_package(SetupZip), is built and extracts:
# - a tree zipped by Info-ZIP zip (deflated and stored): the same tree comes out;
# - the mixed-method legacy fixture: every entry has its listed SHA-256.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$root/build/CMakeCache.txt" ] || { echo "install-consumer: configure and build $root/build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$root/build" --prefix "$work/prefix" > "$work/install.log"
[ -x "$work/prefix/bin/setupzip" ]
[ -f "$work/prefix/share/man/man1/setupzip.1" ]
[ -f "$work/prefix/include/SetupZip/zipread/zipread.h" ]
cmake -S "$root/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log"
cmake --build "$work/consumer" > "$work/build.log"
consumer=$work/consumer/consumer

mkdir -p "$work/src/docs/deep" "$work/src/bin"
printf 'readme\n' > "$work/src/README"
: > "$work/src/docs/empty.txt"
seq 1 20000 > "$work/src/docs/deep/numbers.txt"
head -c 100000 /dev/urandom > "$work/src/bin/random.bin"
(cd "$work/src" && zip -q -X -r "$work/made-by-zip.zip" .)
"$consumer" "$work/made-by-zip.zip" "$work/out/" > "$work/listing"
diff -r "$work/src" "$work/out"
grep -q ' docs/deep/numbers.txt$' "$work/listing"

fixtures=$root/tests/fixtures/legacy
"$consumer" "$fixtures/mixed_methods.zip" "$work/mixed/" > /dev/null
checked=0
while IFS="$(printf '\t')" read -r archive name digest size; do
  [ "$archive" = mixed_methods.zip ] || continue
  echo "$digest  $work/mixed/$name" | sha256sum -c --quiet -
  checked=$((checked + 1))
done < "$fixtures/SHA256SUMS-by-entry.txt"
[ "$checked" -eq 11 ]
echo "install-consumer: installed, consumer built against the prefix, $checked legacy entries and a zip tree extracted intact"
