#!/bin/sh
# The native launcher end to end: the question answered on stdin, the package
# unpacked into TMPDIR, the scratch archive gone, the installer started, and
# the exit codes (0, and 1 after the last-chance error box).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
launcher=$build/launcher
scratch=$(mktemp -d "$build/e2e-native.XXXXXX")
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME PROGRAM ANSWER TMPDIR: runs the launcher, output in $scratch/NAME.out/.err, exit code in $rc.
run() {
  set +e
  printf "$3" | TMPDIR=$4 timeout 60 "$2" >"$scratch/$1.out" 2>"$scratch/$1.err"
  rc=$?
  set -e
}

wait_for() {
  i=0
  while [ ! -f "$1" ] && [ $i -lt "${2:-100}" ]; do sleep 0.1; i=$((i + 1)); done
  [ -f "$1" ]
}

# The unpacked tree equals the one the package was made from.
same_tree() {
  diff -r -x Setup.dat -x setup-started.txt "$1" "$2" >/dev/null
}

echo "-- No: nothing written, nothing started"
for answer in 'n\n' 'no\n' '' 'yeah\n'; do
  mkdir -p "$scratch/no"
  run no "$launcher/setup_e2e_script" "$answer" "$scratch/no"
  [ $rc -eq 0 ] || fail "answer '$answer': exit code $rc"
  [ -z "$(ls -A "$scratch/no")" ] || fail "answer '$answer' wrote: $(ls -A "$scratch/no")"
  grep -q "Corvane's Glimmerwick Setup" "$scratch/no.out" || fail "no question shown"
done
# Each carriage return of the question is a line break on the terminal.
expected="Corvane's Glimmerwick Setup

Setup will now install Corvane's Glimmerwick 3.0 (Registered) to your computer. 

Note: If you are running a previous version of Glimmerwick please close it before continuing.

Continue Setup?"
[ "$(head -n 7 "$scratch/no.out")" = "$expected" ] || fail "the question reads: $(cat "$scratch/no.out")"
! grep -q "$(printf '\r')" "$scratch/no.out" || fail "a carriage return reached the terminal"

echo "-- Yes: the tree unpacked into TMPDIR, Setup.dat deleted, Setup.exe started"
for answer in 'y\n' 'YES\n'; do
  rm -rf "$scratch/yes"
  mkdir -p "$scratch/yes"
  run yes "$launcher/setup_e2e_script" "$answer" "$scratch/yes"
  [ $rc -eq 0 ] || fail "answer '$answer': exit code $rc ($(cat "$scratch/yes.err"))"
  same_tree "$launcher/e2e_script_package/tree" "$scratch/yes" || fail "tree differs: $(diff -r "$launcher/e2e_script_package/tree" "$scratch/yes" | head -5)"
  [ ! -e "$scratch/yes/Setup.dat" ] || fail "Setup.dat left behind"
  if wait_for "$scratch/yes/setup-started.txt"; then
    [ "$(cat "$scratch/yes/setup-started.txt")" = "$scratch/yes" ] || fail "installer ran in $(cat "$scratch/yes/setup-started.txt")"
  else
    fail "Setup.exe not started"
  fi
done

echo "-- Yes, default package: deflated and stored entries, the Windows installer through wine"
rm -rf "$scratch/default"
mkdir -p "$scratch/default"
wineprefix=$root/build-x64/wineprefix
if [ -d "$wineprefix" ]; then export WINEPREFIX="$wineprefix" WINEDEBUG=-all; fi
run default "$launcher/Setup" 'y' "$scratch/default"
[ $rc -eq 0 ] || fail "default package: exit code $rc"
same_tree "$launcher/demo_package/tree" "$scratch/default" || fail "default tree differs: $(diff -r "$launcher/demo_package/tree" "$scratch/default" | head -5)"
[ ! -e "$scratch/default/Setup.dat" ] || fail "Setup.dat left behind"
if head -c 2 "$scratch/default/Setup.exe" 2>/dev/null | grep -q MZ; then
  if [ -n "${WINEPREFIX:-}" ] && { command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ]; }; then
    wait_for "$scratch/default/setup-started.txt" 600 || fail "the Windows installer did not start under wine"
    wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    # Wine keeps its server's socket below TMPDIR: wait for that server to end.
    TMPDIR="$scratch/default" timeout 60 "$wineserver_bin" -w 2>/dev/null || true
  else
    grep -q "cannot start" "$scratch/default.err" || fail "no line about the installer that cannot start"
  fi
fi

echo "-- a package without Setup.exe: unpacked, exit code 0"
rm -rf "$scratch/none"
mkdir -p "$scratch/none"
run none "$launcher/setup_e2e_none" 'y' "$scratch/none"
[ $rc -eq 0 ] || fail "no installer: exit code $rc"
same_tree "$launcher/e2e_none_package/tree" "$scratch/none" || fail "tree without installer differs"
grep -q "cannot start $scratch/none/Setup.exe" "$scratch/none.err" || fail "no line about the missing installer"

echo "-- no package at all: an empty Setup.dat made and deleted, an earlier Setup.exe still started"
rm -rf "$scratch/nores"
mkdir -p "$scratch/nores"
cp "$root/launcher/demo/setup_demo.sh" "$scratch/nores/Setup.exe"
run nores "$launcher/setup_e2e_nores" 'y' "$scratch/nores"
[ $rc -eq 0 ] || fail "no package: exit code $rc"
[ ! -e "$scratch/nores/Setup.dat" ] || fail "Setup.dat left behind"
wait_for "$scratch/nores/setup-started.txt" || fail "the earlier Setup.exe was not started"

echo "-- a read-only Setup.dat from an earlier run: Application Error, exit code 1"
rm -rf "$scratch/ro"
mkdir -p "$scratch/ro"
echo "earlier" > "$scratch/ro/Setup.dat"
chmod 444 "$scratch/ro/Setup.dat"
# root writes through read-only files; run as nobody then, as a user would.
as_user=
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$scratch" && chown 65534 "$scratch/ro"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
set +e
printf 'y\n' | TMPDIR="$scratch/ro" timeout 60 $as_user "$launcher/setup_e2e_script" >"$scratch/ro.out" 2>"$scratch/ro.err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "read-only Setup.dat: exit code $rc"
grep -q "^Application Error: File access denied" "$scratch/ro.err" || fail "no Application Error: $(cat "$scratch/ro.err")"
[ "$(cat "$scratch/ro/Setup.dat")" = "earlier" ] || fail "read-only Setup.dat changed"
[ "$(ls -A "$scratch/ro")" = "Setup.dat" ] || fail "something else written or started: $(ls -A "$scratch/ro")"

if [ $failures -ne 0 ]; then
  echo "launcher end to end (native): $failures failure(s)" >&2
  exit 1
fi
echo "launcher end to end (native): all passed"
