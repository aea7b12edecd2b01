#!/bin/sh
# The native launcher end to end: the question answered on stdin, the package
# unpacked into a new folder of the run's own inside TMPDIR, the scratch
# archive gone, the installer started there, and every failure said on the
# terminal with exit code 1 and no installer started. As root it also runs the
# launcher as an ordinary user in a shared sticky TMPDIR and on a small tmpfs
# that fills up.
# A CTest entry of the native trees (label e2e); BUILD_DIR is the tree.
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

# run_all NAME PROGRAM ANSWER TMPDIR: as run, but returns only once every
# program the launcher started has ended too: they inherit its stdout, a
# pipe that ends when the last of them closes it. So "nothing was started"
# can be checked at once afterwards, without waiting for what might come.
run_all() {
  set +e
  { printf "$3" | TMPDIR=$4 timeout 60 "$2" 2>"$scratch/$1.err"; echo $? >"$scratch/$1.rc"; } | cat >"$scratch/$1.out"
  rc=$(cat "$scratch/$1.rc")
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

# run_folder TMPDIR: the one folder a run made there, in $folder (empty when not exactly one).
run_folder() {
  set -- "$1"/Setup-*
  folder=
  if [ $# -eq 1 ] && [ -d "$1" ]; then folder=$1; fi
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

echo "-- Yes: the tree unpacked into a new folder inside TMPDIR, Setup.dat deleted, Setup.exe started there"
for answer in 'y\n' 'YES\n'; do
  rm -rf "$scratch/yes"
  mkdir -p "$scratch/yes"
  run yes "$launcher/setup_e2e_script" "$answer" "$scratch/yes"
  [ $rc -eq 0 ] || fail "answer '$answer': exit code $rc ($(cat "$scratch/yes.err"))"
  run_folder "$scratch/yes"
  [ -n "$folder" ] || { fail "no run folder in $(ls -A "$scratch/yes")"; continue; }
  [ "$(stat -c %a "$folder")" = 700 ] || fail "run folder mode $(stat -c %a "$folder")"
  same_tree "$launcher/e2e_script_package/tree" "$folder" || fail "tree differs: $(diff -r "$launcher/e2e_script_package/tree" "$folder" | head -5)"
  [ ! -e "$folder/Setup.dat" ] || fail "Setup.dat left behind"
  if wait_for "$folder/setup-started.txt"; then
    [ "$(cat "$folder/setup-started.txt")" = "$folder" ] || fail "installer ran in $(cat "$folder/setup-started.txt")"
  else
    fail "Setup.exe not started"
  fi
done

echo "-- two runs at once: each its own folder, both unpacked whole, both installers started"
rm -rf "$scratch/two"
mkdir -p "$scratch/two"
set +e
printf 'y\n' | TMPDIR="$scratch/two" timeout 60 "$launcher/setup_e2e_script" >/dev/null 2>"$scratch/two1.err" &
first=$!
printf 'y\n' | TMPDIR="$scratch/two" timeout 60 "$launcher/setup_e2e_script" >/dev/null 2>"$scratch/two2.err"
rc2=$?
wait $first
rc1=$?
set -e
[ $rc1 -eq 0 ] && [ $rc2 -eq 0 ] || fail "two runs: exit codes $rc1 and $rc2"
n=0
for folder in "$scratch/two"/Setup-*; do
  n=$((n + 1))
  same_tree "$launcher/e2e_script_package/tree" "$folder" || fail "two runs: $folder differs"
  wait_for "$folder/setup-started.txt" || fail "two runs: no installer started in $folder"
done
[ $n -eq 2 ] || fail "two runs made $n folders"

echo "-- a relative TMPDIR: taken from the folder the launcher starts in, made when missing"
rm -rf "$scratch/rel"
mkdir -p "$scratch/rel"
set +e
(cd "$scratch/rel" && printf 'y\n' | TMPDIR=out timeout 60 "$launcher/setup_e2e_script" >/dev/null 2>"$scratch/rel.err")
rc=$?
set -e
[ $rc -eq 0 ] || fail "relative TMPDIR: exit code $rc ($(cat "$scratch/rel.err"))"
run_folder "$scratch/rel/out"
if [ -n "$folder" ]; then
  same_tree "$launcher/e2e_script_package/tree" "$folder" || fail "relative TMPDIR: tree differs"
  wait_for "$folder/setup-started.txt" || fail "relative TMPDIR: installer not started"
else
  fail "relative TMPDIR: no run folder below $scratch/rel/out"
fi

echo "-- Yes, default package: deflated and stored entries, the Windows installer through wine"
rm -rf "$scratch/default"
mkdir -p "$scratch/default"
wineprefix=$root/build-x64/wineprefix
if [ -d "$wineprefix" ]; then export WINEPREFIX="$wineprefix" WINEDEBUG=-all; fi
run default "$launcher/Setup" 'y' "$scratch/default"
run_folder "$scratch/default"
folder=${folder:-$scratch/default/none}
same_tree "$launcher/demo_package/tree" "$folder" || fail "default tree differs: $(diff -r "$launcher/demo_package/tree" "$folder" | head -5)"
[ ! -e "$folder/Setup.dat" ] || fail "Setup.dat left behind"
if head -c 2 "$folder/Setup.exe" 2>/dev/null | grep -q MZ; then
  if command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ]; then
    [ $rc -eq 0 ] || fail "default package: exit code $rc ($(cat "$scratch/default.err"))"
    if [ -n "${WINEPREFIX:-}" ]; then
      wait_for "$folder/setup-started.txt" 600 || fail "the Windows installer did not start under wine"
    fi
    wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
    # Wine keeps its server's socket below TMPDIR: wait for that server to end.
    TMPDIR="$scratch/default" timeout 60 "$wineserver_bin" -w 2>/dev/null || true
  else
    [ $rc -eq 1 ] || fail "default package without wine: exit code $rc"
    grep -q "could not be started: it is not a program this system can run" "$scratch/default.err" ||
      fail "no line about the installer that cannot start: $(cat "$scratch/default.err")"
  fi
fi

echo "-- a package without Setup.exe: unpacked, said on the terminal, exit code 1"
rm -rf "$scratch/none"
mkdir -p "$scratch/none"
run none "$launcher/setup_e2e_none" 'y' "$scratch/none"
[ $rc -eq 1 ] || fail "no installer: exit code $rc"
run_folder "$scratch/none"
same_tree "$launcher/e2e_none_package/tree" "${folder:-/nonexistent}" || fail "tree without installer differs"
grep -q "holds no Setup.exe to start" "$scratch/none.err" || fail "no word of the missing installer: $(cat "$scratch/none.err")"
grep -q "^The installation was not started.$" "$scratch/none.err" || fail "not said that nothing was started"

echo "-- an entry in a method the engine cannot decode: said on the terminal, exit code 1, nothing started"
rm -rf "$scratch/method"
mkdir -p "$scratch/method"
run_all method "$launcher/setup_e2e_method" 'y' "$scratch/method"
[ $rc -eq 1 ] || fail "unsupported method: exit code $rc"
grep -q "uses a compression method that Setup cannot unpack" "$scratch/method.err" || fail "unsupported method: $(cat "$scratch/method.err")"
grep -q "^data/bzip2.txt could not be unpacked.$" "$scratch/method.err" || fail "unsupported method: the file is not named"
run_folder "$scratch/method"
[ -n "$folder" ] && [ ! -e "$folder/data/bzip2.txt" ] && [ ! -e "$folder/Setup.dat" ] || fail "unsupported method: left $(ls -A "$folder")"
[ ! -e "$folder/setup-started.txt" ] || fail "unsupported method: the installer was started"

echo "-- no package at all: said on the terminal, exit code 1, an installer left in TMPDIR not started"
rm -rf "$scratch/nores"
mkdir -p "$scratch/nores"
cp "$root/launcher/demo/setup_demo.sh" "$scratch/nores/Setup.exe"
run_all nores "$launcher/setup_e2e_nores" 'y' "$scratch/nores"
[ $rc -eq 1 ] || fail "no package: exit code $rc"
grep -q "The installation package is missing or damaged." "$scratch/nores.err" || fail "no package: $(cat "$scratch/nores.err")"
run_folder "$scratch/nores"
[ -n "$folder" ] && [ -z "$(ls -A "$folder")" ] || fail "no package: the run folder is not empty or missing"
[ ! -e "$scratch/nores/setup-started.txt" ] || fail "no package: the Setup.exe left in TMPDIR was started"

if [ "$(id -u)" = 0 ]; then
  chmod 755 "$scratch"
  # An ordinary user of the machine to run the launcher as: root writes
  # through permissions that stop the users this is about.
  user=setup-e2e
  id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /usr/sbin/nologin "$user"
  as_user="setpriv --reuid=$(id -u $user) --regid=$(id -g $user) --clear-groups"

  echo "-- a shared sticky TMPDIR: another user's planted Setup.exe and Setup.dat link are left alone"
  shared=$scratch/shared
  mkdir -p "$shared"
  chmod 1777 "$shared"
  printf '#!/bin/sh\ntouch "%s/planted-ran"\n' "$scratch" > "$shared/Setup.exe"
  chmod 755 "$shared/Setup.exe"
  echo "the victim's own file" > "$scratch/victim.txt"
  chown "$user" "$scratch/victim.txt"
  ln -s "$scratch/victim.txt" "$shared/Setup.dat"
  chown -h 65534:65534 "$shared/Setup.exe" "$shared/Setup.dat"
  # Every program the launcher starts ends before this does (see run_all).
  set +e
  { printf 'y\n' | TMPDIR="$shared" timeout 60 $as_user "$launcher/setup_e2e_script" 2>"$scratch/shared.err"
    echo $? >"$scratch/shared.rc"; } | cat >/dev/null
  rc=$(cat "$scratch/shared.rc")
  set -e
  [ $rc -eq 0 ] || fail "shared TMPDIR: exit code $rc ($(cat "$scratch/shared.err"))"
  run_folder "$shared"
  if [ -n "$folder" ]; then
    [ "$(stat -c %U:%a "$folder")" = "$user:700" ] || fail "shared TMPDIR: run folder is $(stat -c %U:%a "$folder")"
    same_tree "$launcher/e2e_script_package/tree" "$folder" || fail "shared TMPDIR: tree differs"
    wait_for "$folder/setup-started.txt" || fail "shared TMPDIR: the genuine installer was not started"
  else
    fail "shared TMPDIR: no run folder"
  fi
  [ ! -e "$scratch/planted-ran" ] || fail "shared TMPDIR: the planted Setup.exe was started"
  [ "$(cat "$scratch/victim.txt")" = "the victim's own file" ] || fail "shared TMPDIR: the victim's file was written"

  # Sizes found for the demo script package: 16k holds the folder but not
  # Setup.dat; 40k holds Setup.dat but not the whole tree.
  for case in "16k Application Error: Disk full (error 112)." \
              "40k There is not enough disk space to unpack the installation files."; do
    size=${case%% *}
    words=${case#* }
    echo "-- a $size tmpfs that fills up: \"$words\", exit code 1, no Setup.dat left, nothing started"
    small=$scratch/small
    mkdir -p "$small"
    if ! mount -t tmpfs -o size=$size,mode=1777 tmpfs "$small" 2>/dev/null; then
      echo "   (skipped: no tmpfs can be mounted here)"
      break
    fi
    run small "$launcher/setup_e2e_script" 'y\n' "$small"
    [ $rc -eq 1 ] || fail "$size tmpfs: exit code $rc"
    grep -qF "$words" "$scratch/small.err" || fail "$size tmpfs: $(cat "$scratch/small.err")"
    [ -z "$(find "$small" -name Setup.dat)" ] || fail "$size tmpfs: Setup.dat left behind"
    [ -z "$(find "$small" -name setup-started.txt)" ] || fail "$size tmpfs: the installer was started"
    umount "$small"
  done
else
  echo "-- (not root: the runs as another user and on a small tmpfs are skipped)"
fi

if [ $failures -ne 0 ]; then
  echo "launcher end to end (native): $failures failure(s)" >&2
  exit 1
fi
echo "launcher end to end (native): all passed"
