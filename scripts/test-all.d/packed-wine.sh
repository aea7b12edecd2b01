#!/bin/sh
# A packed program under Wine (x86_64) with Xvfb, as a deployment tool runs
# it: its arguments reach Setup.exe with their quoting, the installer's exit
# code comes back, the run's folder is gone after it, also when the installer
# leaves a child behind (waited for through the job object); started with its
# silent switch no window at all; the question answered Yes by a key press;
# and a package damaged after packing refused before anything is written.
# Every wait has a timeout; the prefix's wineserver is stopped at the end.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
setupzip=$build/tools/setupzip
work=$build/packed-wine
prefix=$root/build-x64/wineprefix
[ -d "$prefix" ] || prefix=$work/wineprefix
export WINEPREFIX=${PACK_WINEPREFIX:-$prefix} WINEDEBUG=-all
wine="$root/cmake/wine-run.sh"
caption="Acme Setup"
. "$root/scripts/wine-e2e-common.sh"

[ "${1:-}" = inside-xvfb ] || [ -x "$setupzip" ] || { echo "packed program (Wine): $setupzip not built" >&2; exit 1; }
in_xvfb "packed program (Wine)" 900 "$0" xvfb-run xdotool x86_64-w64-mingw32-gcc-posix -- "$@"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work/src" "$work/out" && mkdir -p "$work/src/data" "$work/out"
x86_64-w64-mingw32-gcc-posix -Os -s -mwindows -static -o "$work/src/Setup.exe" "$root/tests/launcher/recording_installer.c"
seq 1 50000 > "$work/src/data/numbers.txt"
"$setupzip" pack --arch x86_64 --caption "$caption" --text "Install Acme?" --silent-arg /S --silent-arg /quiet \
  -o "$work/out/Setup.exe" "$work/src" >/dev/null || fail "pack failed"
# The same program with one byte of its package changed (in the middle of numbers.txt's data).
python3 - "$work/out/Setup.exe" "$work/out/Damaged.exe" <<'PY'
import sys
import struct
data = bytearray(open(sys.argv[1], "rb").read())
# The package's start from its end record: the directory's size and offset.
# Sections after the resources (debug information) may hold the signature
# too: the end record is the one whose directory and first entry are there.
end = len(data)
while True:
    end = data.rfind(b"PK\x05\x06", 0, end)
    assert end > 0, "no package found"
    size, offset = struct.unpack_from("<II", data, end + 12)
    start = end - size - offset
    if 0 <= start and data[start:start + 4] == b"PK\x03\x04" and data[end - size:end - size + 4] == b"PK\x01\x02":
        break
data[start + offset // 2] ^= 0x20
open(sys.argv[2], "wb").write(data)
PY

keep_wineserver
wine_temp_folder
record=$work/out/record.txt
winrecord=$(timeout 60 "$wine" winepath -w "$record" 2>/dev/null | tr -d '\r')
export SETUP_RECORD="$winrecord"

# run NAME PROGRAM ARGS...: runs the program to its end (at most 300 s); exit code in $rc.
run() {
  name=$1 program=$2
  shift 2
  rm -rf "$temp"/* "$record" "$record.child"
  set +e
  timeout 300 "$wine" "$program" "$@" >"$work/out/$name.out" 2>&1
  rc=$?
  set -e
}

expect_empty_temp() {
  [ -z "$(ls -A "$temp")" ] || fail "$1: left in the temporary folder: $(ls -A "$temp")"
}

echo "-- silent, arguments handed on, exit code returned, folder gone"
run silent "$work/out/Setup.exe" /S '/D=C:\Program Files\Acme' '' 'a "quoted" word' 'trail\'
[ "$rc" = 7 ] || fail "silent: exit $rc, not the installer's 7"
printf '[/S]\n[/D=C:\\Program Files\\Acme]\n[]\n[a "quoted" word]\n[trail\\]\n' >"$work/out/args.want"
if [ -f "$record" ]; then
  tail -n +2 "$record" | tr -d '\r' | diff "$work/out/args.want" - >&2 || fail "silent: other arguments arrived"
else
  fail "silent: the installer did not run"
fi
expect_empty_temp silent

echo "-- a child the installer leaves behind is waited for"
SETUP_CHILD=1 run child "$work/out/Setup.exe" /quiet
[ "$rc" = 7 ] || fail "child: exit $rc"
[ "$(cat "$record.child" 2>/dev/null)" = present ] || fail "child: the launcher ended before the child (record: $(cat "$record.child" 2>/dev/null))"
expect_empty_temp child

echo "-- damaged: refused before anything is written"
run damaged "$work/out/Damaged.exe" /S
# Wine hands the exit code on to POSIX in 8 bits.
[ "$rc" = $((1603 % 256)) ] || fail "damaged: exit $rc"
[ ! -f "$record" ] || fail "damaged: the installer ran"
expect_empty_temp damaged

echo "-- the question answered Yes"
rm -rf "$temp"/* "$record"
"$wine" "$work/out/Setup.exe" first &
pid=$!
wid=$(timeout 120 xdotool search --sync --name "^$caption\$" 2>/dev/null | head -1 || true)
if [ -z "$wid" ]; then
  fail "no question box"
  kill $pid 2>/dev/null || true
else
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers Return
fi
set +e
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
kill $pid 2>/dev/null
wait $pid
rc=$?
set -e
[ "$rc" = 7 ] || fail "Yes: exit $rc"
[ "$(tail -n +2 "$record" 2>/dev/null | tr -d '\r')" = "[first]" ] || fail "Yes: arguments $(cat "$record" 2>/dev/null)"
expect_empty_temp Yes

echo "-- a temporary folder of some 240 characters: said to be too long, nothing left"
# TEMP of 240 characters: the run's folder and "Setup.dat" in it pass Windows' 259.
name=$(printf 'l%.0s' $(seq 1 $((239 - ${#wintemp}))))
rm -rf "$temp"/* && mkdir -p "$temp/$name"
long="$wintemp\\$name"
boxes=$work/out/boxes.log
LANG=C.UTF-8 WINEDEBUG=-all,trace+msgbox "$wine" cmd /c \
  "set TEMP=$long&& set TMP=$long&& $(timeout 60 "$wine" winepath -w "$work/out/Setup.exe" | tr -d '\r')" 2>"$boxes" &
pid=$!
for box in question failure; do
  wid=$(timeout 120 xdotool search --sync --name "^$caption\$" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] || { fail "long TEMP: no $box box"; break; }
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers Return
  i=0
  while xdotool search --name "^$caption\$" 2>/dev/null | grep -qx "$wid" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
done
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
kill $pid 2>/dev/null || true
wait $pid 2>/dev/null || true
# Wine's trace cuts the text after the folder: its first words say which box it is.
grep -q 'MSGBOX_OnInit L"Setup could not make a folder for the installation files in:' "$boxes" || fail "long TEMP: the box said $(grep MSGBOX_OnInit "$boxes" | tail -1)"
[ -z "$(ls -A "$temp/$name")" ] || fail "long TEMP: left $(ls -A "$temp/$name")"

if [ $failures -ne 0 ]; then
  echo "packed program (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "packed program (Wine): all passed"
