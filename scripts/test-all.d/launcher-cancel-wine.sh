#!/bin/sh
# The Windows launcher's progress window under Wine with Xvfb: after Yes the
# unpack shows a window titled with the question's caption, Cancel in it
# stops the unpack, the run's folder is deleted and the exit code is 1602.
# The launcher built on the test hooks holds its last entry back until the
# stop (SETUP_FAULT_HOLD_BEFORE_ENTRY), so that Cancel always comes in the
# middle of the unpack, after the earlier files were written. Every wait has
# a timeout, and the prefix's wineserver is stopped at the end.
# SETUP_ARCH picks the build: x86_64 (default) under Wine, or i686 under
# 32-bit Wine emulated by qemu-i386.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
case ${SETUP_ARCH:=x86_64} in
  x86_64) build=${BUILD_X64_DIR:-$root/build-x64} wine="$root/cmake/wine-run.sh" ;;
  i686) build=${BUILD_I686_DIR:-$root/build-i686} wine="$root/cmake/wine32-run.sh" ;;
  *) echo "SETUP_ARCH: x86_64 or i686, not $SETUP_ARCH" >&2; exit 2 ;;
esac
export SETUP_ARCH WINEPREFIX=$build/wineprefix WINEDEBUG=-all
setup=$build/launcher/setup_e2e_hooks.exe
package=$build/launcher/demo_package.zip
caption="Corvane's Glimmerwick Setup"
. "$root/scripts/wine-e2e-common.sh"

[ "${1:-}" = inside-xvfb ] || [ -f "$setup" ] || { echo "launcher cancel (Wine): $setup not built" >&2; exit 1; }
in_xvfb "launcher cancel (Wine)" 900 "$0" xvfb-run xdotool python3 -- "$@"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

keep_wineserver
wine_temp_folder
rm -rf "$temp"/Setup-*

# find_window [OLD-WINDOW]: a window titled with the caption that is not
# OLD-WINDOW, in $wid (empty after 120 s without one).
find_window() {
  wid=
  i=0
  while [ -z "$wid" ] && [ $i -lt 240 ]; do
    for w in $(xdotool search --name "$caption" 2>/dev/null); do
      [ "$w" = "${1:-}" ] || { wid=$w; break; }
    done
    [ -n "$wid" ] || sleep 0.5
    i=$((i + 1))
  done
}

# press WINDOW KEY: presses KEY in WINDOW until the window is gone (at most 3 tries).
press() {
  tries=0
  while [ $tries -lt 3 ]; do
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers "$2"
    j=0
    while xdotool search --name "$caption" 2>/dev/null | grep -qx "$1" && [ $j -lt 100 ]; do sleep 0.1; j=$((j + 1)); done
    xdotool search --name "$caption" 2>/dev/null | grep -qx "$1" || return 0
    tries=$((tries + 1))
  done
}

echo "-- Cancel in the middle of the unpack: exit code 1602, the run's folder gone"
# The last entry in directory order is held; every earlier one is written.
entries=$(python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' "$package")
# The exit code comes whole through a batch file: a Unix exit status keeps only its low 8 bits.
runner=$build/launcher-cancel-run.cmd
printf '@echo off\r\nstart "" /wait "%s"\r\necho rc=%%ERRORLEVEL%%\r\n' \
  "$(timeout 60 "$wine" winepath -w "$setup" 2>/dev/null | tr -d '\r')" >"$runner"
out=$build/launcher-cancel-run.out
SETUP_FAULT_HOLD_BEFORE_ENTRY=$((entries - 1)) "$wine" cmd /c "$(timeout 60 "$wine" winepath -w "$runner" 2>/dev/null | tr -d '\r')" >"$out" 2>/dev/null &
pid=$!
find_window
if [ -z "$wid" ]; then
  fail "no question box"
else
  question=$wid
  press "$question" Return
  find_window "$question"
  if [ -z "$wid" ]; then
    fail "no progress window after Yes"
  else
    # The unpack is under way (held): its folder fills with the earlier entries.
    i=0
    folder=
    while [ $i -lt 600 ]; do
      for f in "$temp"/Setup-*; do [ -f "$f/readme.txt" ] && folder=$f; done
      [ -z "$folder" ] || break
      sleep 0.1
      i=$((i + 1))
    done
    [ -n "$folder" ] || fail "no file unpacked while the progress window is shown"
    kill -0 $pid 2>/dev/null || fail "the launcher ended before Cancel"
    # Cancel has the focus: the space bar presses it.
    press "$wid" space
  fi
fi
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
if kill -0 $pid 2>/dev/null; then
  fail "the launcher did not end after Cancel"
  kill $pid 2>/dev/null || true
fi
wait $pid || true
rc=$(sed -n 's/^rc=\([0-9]*\).*/\1/p' "$out")
[ "$rc" = 1602 ] || fail "exit code $rc after Cancel, not 1602"
left=$(find "$temp" -maxdepth 1 -name 'Setup-*' 2>/dev/null)
[ -z "$left" ] || fail "the run's folder is left: $left"
rm -rf "$temp"/Setup-*

if [ $failures -ne 0 ]; then
  echo "launcher cancel (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "launcher cancel (Wine): all passed"
