#!/bin/sh
# setupzip pack end to end (LZMA entries, which the launcher then decodes): on
# Linux, a folder holding a Windows Setup.exe and
# data becomes an x86_64 Setup program in one command; packing twice gives the
# same bytes; the program is signed with a test certificate made by openssl
# and verified by osslsigncode; under Wine with Xvfb its question box (the
# caption made of --product, then a custom one) is answered by key presses, the
# folder is unpacked byte for byte and its Setup.exe started. A folder
# without Setup.exe is refused and nothing is written. Every wait has a
# timeout; the prefix's wineserver is stopped at the end.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
setupzip=$build/tools/setupzip
work=$build/pack-e2e
# The x86_64 build's prefix when there is one (making a prefix takes minutes);
# everything in its temporary folder is removed before each run.
prefix=$root/build-x64/wineprefix
[ -d "$prefix" ] || prefix=$work/wineprefix
export WINEPREFIX=${PACK_WINEPREFIX:-$prefix} WINEDEBUG=-all
wine="$root/cmake/wine-run.sh"
caption="Acme Photo Tool Setup"
custom="Acme Photo Tool Pro Installer"
. "$root/scripts/wine-e2e-common.sh"

[ "${1:-}" = inside-xvfb ] || [ -x "$setupzip" ] || { echo "pack end to end (Wine): $setupzip not built" >&2; exit 1; }
in_xvfb "pack end to end (Wine)" 900 "$0" xvfb-run xdotool openssl osslsigncode x86_64-w64-mingw32-gcc-posix -- "$@"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work/src" "$work/out" && mkdir -p "$work/src/data/sub" "$work/src/empty" "$work/out/again"
x86_64-w64-mingw32-gcc-posix -Os -s -mwindows -static -o "$work/src/Setup.exe" "$root/launcher/demo/setup_demo.c"
printf 'Read me first.\r\n' > "$work/src/readme.txt"
seq 1 30000 > "$work/src/data/numbers.txt"
head -c 20000 /dev/urandom > "$work/src/data/sub/random.bin"
printf 'caf\303\251\n' > "$work/src/data/sub/$(printf 'caf\303\251.txt')"

echo "-- pack, twice: the same bytes"
# --no-wait: the run's folder stays, so the unpacked tree can be compared
# (packed-wine.sh runs the waiting program).
"$setupzip" pack --arch x86_64 --method lzma --no-wait --product "Acme Photo Tool" --company "Acme" --version 7.5.0.1 \
  -o "$work/out/Setup.exe" "$work/src" || fail "pack failed"
"$setupzip" pack --arch x86_64 --method lzma --no-wait --product "Acme Photo Tool" --company "Acme" --version 7.5.0.1 \
  -o "$work/out/again/Setup.exe" "$work/src" >/dev/null || fail "second pack failed"
cmp -s "$work/out/Setup.exe" "$work/out/again/Setup.exe" || fail "two packs of the same folder differ"

# The PE checksum as Windows' image helpers compute it, by an independent hand.
checksum=$(python3 - "$work/out/Setup.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
stored = struct.unpack_from("<I", data, at)[0]
body = data[:at] + b"\0\0\0\0" + data[at + 4:]
if len(body) % 2:
    body += b"\0"
total = 0
for (word,) in struct.iter_unpack("<H", body):
    total += word
    total = (total & 0xFFFF) + (total >> 16)
print("ok" if stored == ((total & 0xFFFF) + len(data)) & 0xFFFFFFFF else "stored %08X, computed %08X" % (stored, total + len(data)))
PY
)
[ "$checksum" = ok ] || fail "PE checksum: $checksum"

echo "-- a folder without Setup.exe: refused, nothing written"
mkdir -p "$work/bare" && cp "$work/src/readme.txt" "$work/bare/"
if "$setupzip" pack -o "$work/out/bare.exe" "$work/bare" 2>"$work/out/bare.err"; then fail "a folder without Setup.exe was packed"; fi
grep -q "Setup.exe: not at the package's root" "$work/out/bare.err" || fail "no refusal naming Setup.exe: $(cat "$work/out/bare.err")"
[ ! -e "$work/out/bare.exe" ] || fail "a refused pack wrote its program"

echo "-- signed with a test certificate, verified"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/out/key.pem" -out "$work/out/cert.pem" -days 2 \
  -subj "/CN=Pack Test Publisher" >/dev/null 2>&1 || fail "openssl could not make a certificate"
osslsigncode sign -certs "$work/out/cert.pem" -key "$work/out/key.pem" -n "Acme Photo Tool Setup" -h sha256 \
  -in "$work/out/Setup.exe" -out "$work/out/Signed.exe" >/dev/null || fail "osslsigncode could not sign"
osslsigncode verify -CAfile "$work/out/cert.pem" "$work/out/Signed.exe" >"$work/out/verify.txt" 2>&1 ||
  fail "the signature does not verify: $(tail -5 "$work/out/verify.txt")"
grep -q "Signature verification: ok" "$work/out/verify.txt" || fail "osslsigncode did not say ok"
current=$(sed -n 's/^Current PE checksum *: *//p' "$work/out/verify.txt")
calculated=$(sed -n 's/^Calculated PE checksum *: *//p' "$work/out/verify.txt")
[ "$current" = "$calculated" ] || fail "PE checksum $current, calculated $calculated"

keep_wineserver
wine_temp_folder
case "$temp" in
  "$WINEPREFIX"/*) ;;
  *) echo "no Wine temporary folder inside $WINEPREFIX ($wintemp = $temp)" >&2; exit 1 ;;
esac

# answer PROGRAM CAPTION KEY: starts the program, presses KEY in the box of that caption; exit code in $rc.
answer() {
  "$wine" "$1" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --name "^$2\$" 2>/dev/null | head -1 || true)
  if [ -z "$wid" ]; then
    fail "no window \"$2\""
    kill $pid 2>/dev/null || true
    rc=255
    return
  fi
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$3"
  i=0
  while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  kill $pid 2>/dev/null || true
  set +e
  wait $pid
  rc=$?
  set -e
}

echo "-- the signed program under Wine: the launcher's question, Yes, the folder unpacked and Setup.exe started"
rm -rf "$temp"/*
answer "$work/out/Signed.exe" "$caption" Return
[ $rc -eq 0 ] || fail "Yes: exit code $rc"
i=0
marker=""
while [ -z "$marker" ] && [ $i -lt 600 ]; do
  marker=$(find "$temp" -name setup-started.txt 2>/dev/null | head -1)
  [ -n "$marker" ] || sleep 0.1
  i=$((i + 1))
done
if [ -z "$marker" ]; then
  fail "Setup.exe not started"
else
  unpacked=$(dirname "$marker")
  rm -f "$marker"
  accented=$(printf 'data/sub/caf\303\251.txt')
  cmp -s "$work/src/$accented" "$unpacked/$accented" ||
    fail "$accented not unpacked under its UTF-8 name (the launcher's file calls must take UTF-8 names)"
  diff -r -x "$(basename "$accented")" -x "caf*" "$work/src" "$unpacked" >/dev/null ||
    fail "the unpacked tree differs from the folder: $(diff -rq "$work/src" "$unpacked" | head -3)"
  [ ! -e "$unpacked/Setup.dat" ] || fail "Setup.dat left behind"
fi

echo "-- custom texts: that question, No: nothing written"
"$setupzip" pack --arch x86_64 --caption "$custom" --text 'Install Acme Photo Tool Pro?\nIt takes a minute.' \
  -o "$work/out/Custom.exe" "$work/src" >/dev/null || fail "pack with texts failed"
rm -rf "$temp"/*
answer "$work/out/Custom.exe" "$custom" n
# A packed program answered No ends as cancelled by the user (1602; Wine gives its low byte).
[ $rc -eq $((1602 % 256)) ] || fail "No: exit code $rc"
[ -z "$(ls -A "$temp")" ] || fail "No wrote into $temp: $(ls -A "$temp")"

if [ $failures -ne 0 ]; then
  echo "pack end to end (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "pack end to end (Wine): all passed"
