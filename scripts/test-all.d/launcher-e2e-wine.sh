#!/bin/sh
# The Windows launcher end to end under Wine with Xvfb: the question
# box answered by key presses (Return for the default button Yes, "n" for No),
# the package unpacked into a new folder of the run's own inside Wine's
# temporary folder, Setup.dat gone and the demo installer started there (its
# marker file); and each failure (no Setup.exe, a method the engine cannot
# decode, a temporary folder that cannot be used) ending in one box, exit code
# 1 and no installer started. A box's text is read back from Wine's trace of
# the message box it builds (the msgbox channel), since X cannot tell a
# dialog's static text. Also a temporary folder outside the ANSI code page,
# two runs at once, and an installer and a DLL planted in the temporary
# folder's root. Every wait has a timeout, and the prefix's wineserver is
# stopped at the end.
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
setup=$build/launcher/Setup.exe
tree=$build/launcher/demo_package/tree
caption="Corvane's Glimmerwick Setup"
. "$root/scripts/wine-e2e-common.sh"

[ "${1:-}" = inside-xvfb ] || [ -f "$setup" ] || { echo "launcher end to end (Wine): $setup not built" >&2; exit 1; }
in_xvfb "launcher end to end (Wine)" 1500 "$0" xvfb-run xdotool -- "$@"

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

keep_wineserver
wine_temp_folder
printf "Wine's temporary folder: %s = %s\n" "$wintemp" "$temp"

clean_temp() {
  rm -rf "$temp"/Setup-* "$temp/Setup.dat" "$temp/Setup.exe" "$temp/setup-started.txt" "$temp/readme.txt" \
    "$temp/data" "$temp/empty" "$temp/msvcrt.dll" "$temp/planted-dll-loaded.txt" "$temp/a-file"
}

# run_folder DIR: the one folder a run made in DIR, in $folder (empty when not exactly one).
run_folder() {
  set -- "$1"/Setup-*
  folder=
  if [ $# -eq 1 ] && [ -d "$1" ]; then folder=$1; fi
}

# windows_path UNIX-PATH
windows_path() {
  timeout 60 "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'
}

# start PROGRAM [WINDOWS-TEMP]: starts a launcher in the background (pid in
# $pid), with TEMP and TMP set for it when given; Wine's trace of its boxes
# goes to $boxes.
boxes=$build/launcher-e2e-boxes.log
start() {
  if [ -n "${2:-}" ]; then
    LANG=C.UTF-8 WINEDEBUG=-all,trace+msgbox "$wine" cmd /c "set TEMP=$2&& set TMP=$2&& $(windows_path "$1")" 2>"$boxes" &
  else
    WINEDEBUG=-all,trace+msgbox "$wine" "$1" 2>"$boxes" &
  fi
  pid=$!
}

# box_text: the text of the last box shown, each line break (a carriage
# return) a line of its own, in $box. Wine traces the text in C escapes, with
# \xHHHH for what is not ASCII.
box_text() {
  box=$(python3 - "$boxes" <<'PY'
import re, sys
lines = [l for l in open(sys.argv[1], encoding="utf-8", errors="replace") if "trace:msgbox:MSGBOX_OnInit" in l]
text = lines[-1].split('L"', 1)[1].rstrip("\n") if lines else ""
text = text[:text.rfind('"')] if '"' in text else text
escapes = {"r": "\n", "n": "\n", "t": "\t", "\\": "\\", '"': '"'}
print(re.sub(r"\\(x[0-9a-fA-F]{4}|.)", lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5 else escapes.get(m.group(1), m.group(1)), text))
PY
)
}

# find_box [OLD-WINDOW]: the window titled with the caption that is not
# OLD-WINDOW, in $wid (empty after 120 s without one: a loaded machine starts Wine slowly).
find_box() {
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

# start_with_box PROGRAM [WINDOWS-TEMP]: starts a launcher and finds its
# question box, in $wid (empty when none came). Emulated Wine sometimes never
# gets a fresh process to its first window (seen now and then on a loaded
# machine, before the program's first box); such a start is reported, ended and made
# once more. Nothing is written before the question is answered, so the second
# start finds the state the first one did.
start_with_box() {
  attempt=1
  while :; do
    start "$@"
    find_box
    [ -z "$wid" ] || return 0
    echo "note: no box 120 s after start $attempt of $1; Wine's processes:" >&2
    ps -e -o pid,ppid,etime,time,stat,args 2>/dev/null | grep -e qemu -e wineserver | grep -v grep | cut -c1-160 >&2 || true
    kill -9 $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    [ $attempt -lt 2 ] || return 0
    attempt=$((attempt + 1))
  done
}

# press WINDOW KEY: presses KEY in WINDOW until the window is gone (at most 3 tries).
press() {
  tries=0
  while [ $tries -lt 3 ]; do
    sleep 0.5
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers "$2"
    j=0
    while xdotool search --name "$caption" 2>/dev/null | grep -qx "$1" && [ $j -lt 50 ]; do sleep 0.1; j=$((j + 1)); done
    xdotool search --name "$caption" 2>/dev/null | grep -qx "$1" || return 0
    tries=$((tries + 1))
  done
}

# finish: waits for the launcher to end; exit code in $rc.
finish() {
  i=0
  while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  if kill -0 $pid 2>/dev/null; then
    fail "the launcher did not end"
    kill $pid 2>/dev/null || true
  fi
  set +e
  wait $pid
  rc=$?
  set -e
}

# answer KEY: starts the launcher, presses KEY in its question box, waits for the end; exit code in $rc.
answer() {
  start_with_box "$setup"
  if [ -z "$wid" ]; then
    fail "no window \"$caption\""
    kill $pid 2>/dev/null || true
    rc=255
    return
  fi
  press "$wid" "$1"
  finish
}

# fails_with PROGRAM WORDS [WINDOWS-TEMP]: answers Yes, then expects a failure
# box whose text holds WORDS and says that nothing was started, and exit code 1.
fails_with() {
  start_with_box "$1" "${3:-}"
  [ -n "$wid" ] || { fail "no question box"; kill $pid 2>/dev/null || true; return; }
  question=$wid
  shown=$(grep -c "trace:msgbox:MSGBOX_OnInit" "$boxes" || true)
  press "$wid" Return
  # The unpack's progress window bears the caption too: the failure box is
  # looked for once Wine has traced a box after the question.
  i=0
  while [ "$(grep -c "trace:msgbox:MSGBOX_OnInit" "$boxes" || true)" -le "$shown" ] && [ $i -lt 1200 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  find_box "$question"
  if [ -z "$wid" ]; then
    fail "no failure box after Yes"
  else
    box_text
    printf '%s\n' "$box" | grep -qF "$2" || fail "the box does not say \"$2\": $box"
    printf '%s\n' "$box" | grep -qxF "The installation was not started." || fail "the box does not say nothing was started: $box"
    press "$wid" Return
  fi
  finish
  [ $rc -eq 1 ] || fail "exit code $rc after the failure box"
}

echo "-- No: nothing written"
clean_temp
before=$(ls -A "$temp" | sort)
answer n
[ $rc -eq 0 ] || fail "No: exit code $rc"
[ "$(ls -A "$temp" | sort)" = "$before" ] || fail "No wrote into $temp"

# unpacked_and_started DIR TREE [WINDOWS-TEMP]: DIR (a run's folder in the
# temporary folder, $wintemp unless given) is a whole copy of TREE without
# Setup.dat, and the installer was started in it. The folder's Windows name
# is made from the temporary folder's, not asked of winepath again: with
# two launchers just ended, that call once gave another answer under load.
unpacked_and_started() {
  diff -r -x setup-started.txt "$2" "$1" >/dev/null || fail "$1 differs from the package: $(diff -r -x setup-started.txt "$2" "$1" | head -3)"
  [ ! -e "$1/Setup.dat" ] || fail "Setup.dat left behind in $1"
  i=0
  while [ ! -f "$1/setup-started.txt" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  if [ -f "$1/setup-started.txt" ]; then
    started=$(tr -d '\r\n' < "$1/setup-started.txt")
    [ "$started" = "${3:-$wintemp}\\${1##*/}" ] || fail "the installer ran in $started, not in $1"
  else
    fail "Setup.exe not started in $1"
  fi
}

echo "-- Yes: unpacked into a new folder of its own, Setup.dat deleted, Setup.exe started there"
echo "   (with a Setup.exe and a DLL planted in the temporary folder's root)"
clean_temp
# The planted installer would write its marker beside itself; the planted
# msvcrt.dll, preferred to Wine's own by the override, would write one when
# loaded from the root, as it would be if the installer ran there.
cp "$build/launcher/setup_demo.exe" "$temp/Setup.exe" 2>/dev/null || cp "$tree/Setup.exe" "$temp/Setup.exe"
cat > "$temp/planted.c" <<'C'
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        CloseHandle(CreateFileA("planted-dll-loaded.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
    return TRUE;
}
C
dll_cc=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc || true)
if [ -n "$dll_cc" ]; then
  "$dll_cc" -shared -nostdlib -Wl,--entry,DllMain -o "$temp/msvcrt.dll" "$temp/planted.c" -lkernel32
fi
rm -f "$temp/planted.c"
export WINEDLLOVERRIDES="msvcrt=n,b;mscoree,mshtml="
answer Return
unset WINEDLLOVERRIDES
[ $rc -eq 0 ] || fail "Yes: exit code $rc"
run_folder "$temp"
if [ -n "$folder" ]; then
  unpacked_and_started "$folder" "$tree"
else
  fail "no run folder in $temp: $(ls -A "$temp")"
fi
sleep 1
[ ! -e "$temp/setup-started.txt" ] || fail "the Setup.exe planted in the root was started"
[ -z "$(find "$temp" -name planted-dll-loaded.txt)" ] || fail "the DLL planted in the root was loaded"
clean_temp

echo "-- two launchers at once: both unpack whole into folders of their own, both installers start"
start "$setup"
first=$pid
start "$setup"
second=$pid
# Both questions on screen at once; then each answered. Without a window
# manager a key reaches only the box that has Wine's focus, the newer one, so
# the newer is answered first and each is tried again until it is gone.
i=0
while [ "$(xdotool search --name "$caption" 2>/dev/null | wc -l)" -lt 2 ] && [ $i -lt 120 ]; do sleep 0.5; i=$((i + 1)); done
[ $i -lt 120 ] || fail "two at once: not both questions on screen"
i=0
while [ $i -lt 10 ]; do
  left=$(xdotool search --name "$caption" 2>/dev/null | sort -rn)
  [ -n "$left" ] || break
  for w in $left; do press "$w" Return; done
  i=$((i + 1))
done
for pid in $first $second; do
  finish
  [ $rc -eq 0 ] || fail "two at once: exit code $rc"
done
n=0
for folder in "$temp"/Setup-*; do
  [ -d "$folder" ] || continue
  n=$((n + 1))
  unpacked_and_started "$folder" "$tree"
done
[ $n -eq 2 ] || fail "two at once: $n run folders"
clean_temp

echo "-- a temporary folder outside the ANSI code page, made when missing"
unicode_temp='C:\users\Łukasz 王芳\Temp'
unicode_unix="$WINEPREFIX/drive_c/users/Łukasz 王芳"
rm -rf "$unicode_unix"
start_with_box "$setup" "$unicode_temp"
if [ -n "$wid" ]; then
  press "$wid" Return
  finish
  [ $rc -eq 0 ] || fail "Unicode TEMP: exit code $rc"
  run_folder "$unicode_unix/Temp"
  if [ -n "$folder" ]; then unpacked_and_started "$folder" "$tree" "$unicode_temp"; else fail "Unicode TEMP: no run folder"; fi
else
  fail "Unicode TEMP: no question box"
  kill $pid 2>/dev/null || true
fi
rm -rf "$unicode_unix"

echo "-- a package without Setup.exe: the box, exit code 1, the tree left in its folder"
clean_temp
fails_with "$build/launcher/setup_e2e_none.exe" "The installation package holds no Setup.exe to start."
run_folder "$temp"
diff -r "$build/launcher/e2e_none_package/tree" "${folder:-/nonexistent}" >/dev/null || fail "no Setup.exe: the tree differs"
clean_temp

echo "-- an entry in a method the engine cannot decode: the box names it, exit code 1, nothing started"
fails_with "$build/launcher/setup_e2e_method.exe" "The installation package uses a compression method that Setup cannot unpack."
printf '%s\n' "$box" | grep -qxF 'data\bzip2.txt could not be unpacked.' || fail "the box does not name the file: $box"
run_folder "$temp"
sleep 1
[ -n "$folder" ] && [ ! -e "$folder/setup-started.txt" ] && [ ! -e "$folder/Setup.dat" ] || fail "unsupported method: installer started or Setup.dat left"
clean_temp

echo "-- a temporary folder that cannot be made (below a file): the box, exit code 1, nothing written"
echo "a file" > "$temp/a-file"
before=$(ls -A "$temp" | sort)
fails_with "$setup" "Setup could not make a folder for the installation files" "${wintemp%\\}\\a-file\\sub\\"
[ "$(ls -A "$temp" | sort)" = "$before" ] || fail "an unusable TEMP: something was written"
clean_temp

if [ $failures -ne 0 ]; then
  echo "launcher end to end (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "launcher end to end (Wine): all passed"
