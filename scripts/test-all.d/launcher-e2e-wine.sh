#!/bin/sh
# The Windows launcher end to end under Wine with Xvfb: the question
# box answered by key presses (Return for the default button Yes, "n" for No),
# the package unpacked into Wine's temporary folder, Setup.dat gone and the
# demo installer started (its marker file), and the Application Error box when
# the scratch archive cannot be created. Every wait has a timeout, and the
# prefix's wineserver is stopped at the end.
# SETUP_ARCH picks the build: x86_64 (default) under Wine, or i686 (the
# shipped MinSizeRel build) under 32-bit Wine emulated by qemu-i386.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
case ${SETUP_ARCH:=x86_64} in
  x86_64) build=${BUILD_X64_DIR:-$root/build-x64} wine="$root/cmake/wine-run.sh" ;;
  i686) build=${BUILD_I686_DIR:-$root/build-i686} wine="$root/cmake/wine32-run.sh" ;;
  *) echo "SETUP_ARCH: x86_64 or i686, not $SETUP_ARCH" >&2; exit 2 ;;
esac
export SETUP_ARCH WINEPREFIX=$build/wineprefix WINEDEBUG=-all
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
setup=$build/launcher/Setup.exe
tree=$build/launcher/demo_package/tree
caption="Corvane's Glimmerwick Setup"

if [ "${1:-}" != inside-xvfb ]; then
  for tool in xvfb-run xdotool; do
    command -v $tool >/dev/null || { echo "launcher end to end (Wine): $tool missing" >&2; exit 1; }
  done
  [ -f "$setup" ] || { echo "launcher end to end (Wine): $setup not built" >&2; exit 1; }
  set +e
  timeout 600 xvfb-run -a sh "$0" inside-xvfb
  rc=$?
  set -e
  timeout 60 "$wineserver" -k 2>/dev/null || true
  exit $rc
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
wintemp=$(timeout 60 "$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
temp=$(timeout 60 "$wine" winepath -u "$wintemp" 2>/dev/null)
[ -n "$temp" ] && [ -d "$temp" ] || { echo "no Wine temporary folder ($wintemp)" >&2; exit 1; }
printf "Wine's temporary folder: %s = %s\n" "$wintemp" "$temp"

clean_temp() {
  rm -rf "$temp/Setup.dat" "$temp/Setup.exe" "$temp/setup-started.txt" "$temp/readme.txt" "$temp/data" "$temp/empty"
}

# answer KEY: starts the launcher, presses KEY in its question box, waits for the end; exit code in $rc.
answer() {
  "$wine" "$setup" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --name "$caption" 2>/dev/null | head -1 || true)
  if [ -z "$wid" ]; then
    fail "no window \"$caption\""
    kill $pid 2>/dev/null || true
    rc=255
    return
  fi
  sleep 0.5
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key --clearmodifiers "$1"
  i=0
  while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 $pid 2>/dev/null; then
    fail "the launcher did not end after the key $1"
    kill $pid 2>/dev/null || true
  fi
  set +e
  wait $pid
  rc=$?
  set -e
}

echo "-- No: nothing written"
clean_temp
before=$(ls -A "$temp" | sort)
answer n
[ $rc -eq 0 ] || fail "No: exit code $rc"
[ "$(ls -A "$temp" | sort)" = "$before" ] || fail "No wrote into $temp"

echo "-- Yes: unpacked, Setup.dat deleted, Setup.exe started"
clean_temp
answer Return
[ $rc -eq 0 ] || fail "Yes: exit code $rc"
i=0
while [ ! -f "$temp/setup-started.txt" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
[ -f "$temp/setup-started.txt" ] || fail "Setup.exe not started"
diff -r "$tree/data" "$temp/data" >/dev/null || fail "data/ differs"
for f in Setup.exe readme.txt; do cmp -s "$tree/$f" "$temp/$f" || fail "$f differs"; done
[ -d "$temp/empty" ] || fail "the empty folder is missing"
[ ! -e "$temp/Setup.dat" ] || fail "Setup.dat left behind"
if [ -f "$temp/setup-started.txt" ]; then
  started=$(tr -d '\r\n' < "$temp/setup-started.txt")
  [ "$started" = "${wintemp%\\}" ] || fail "the installer ran in $started, not in the temporary folder"
fi
clean_temp

# Wine runs as root here and would write through a read-only file: a folder
# in the scratch archive's place makes the create fail instead.
echo "-- Setup.dat cannot be created: the Application Error box, exit code 1, nothing extracted"
mkdir "$temp/Setup.dat"
"$wine" "$setup" &
pid=$!
wid=$(timeout 60 xdotool search --sync --name "$caption" 2>/dev/null | head -1 || true)
[ -n "$wid" ] || fail "no window \"$caption\""
sleep 0.5
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers Return
box=$(timeout 60 xdotool search --sync --name "Application Error" 2>/dev/null | head -1 || true)
if [ -n "$box" ]; then
  sleep 0.5
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --clearmodifiers Return
else
  fail "no \"Application Error\" box"
fi
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
kill $pid 2>/dev/null || true
set +e
wait $pid
rc=$?
set -e
[ $rc -eq 1 ] || fail "Setup.dat not creatable: exit code $rc"
[ ! -e "$temp/readme.txt" ] && [ ! -e "$temp/Setup.exe" ] || fail "something was extracted after the error"
rmdir "$temp/Setup.dat"
clean_temp

if [ $failures -ne 0 ]; then
  echo "launcher end to end (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "launcher end to end (Wine): all passed"
