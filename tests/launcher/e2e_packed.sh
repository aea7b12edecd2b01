#!/bin/sh
# Packed programs end to end on the POSIX stand-in: arguments handed on with
# their quoting, the installer's exit code returned, the run's folder gone
# after it (also when it leaves a child behind, which is waited for), the
# silent switch, No and failures as 1602 and 1603, and a package whose
# checksum does not match refused before anything is written.
# A CTest entry of the native trees (label e2e); BUILD_DIR is the tree.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
launcher=$build/launcher
scratch=$(mktemp -d "$build/e2e-packed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME PROGRAM ANSWER ARGS...: in a TMPDIR of its own ($tmp); output in
# $scratch/NAME.out/.err, the exit code in $rc, the record in $record.
run() {
  name=$1 program=$2 answer=$3
  shift 3
  tmp=$scratch/$name.tmp
  record=$scratch/$name.record
  mkdir -p "$tmp"
  set +e
  printf "$answer" | SETUP_RECORD=$record TMPDIR=$tmp timeout 60 "$program" "$@" \
    >"$scratch/$name.out" 2>"$scratch/$name.err"
  rc=$?
  set -e
}

# Nothing is left in the run's TMPDIR.
expect_empty_tmp() {
  [ -z "$(ls -A "$tmp")" ] || fail "$1: left behind: $(ls -A "$tmp")"
}

echo "-- arguments handed on, exit code returned, folder gone"
run args "$launcher/setup_e2e_packed" 'y\n' /D=C:\\Program\ Files\\Acme '' 'a "quoted" word' 'trail\' "caf$(printf '\303\251')" -x
[ "$rc" = 7 ] || fail "args: exit $rc, not the installer's 7"
{
  printf '[/D=C:\\Program Files\\Acme]\n[]\n[a "quoted" word]\n[trail\\]\n'
  printf '[caf\303\251]\n[-x]\n'
} >"$scratch/args.want"
tail -n +2 "$record" | diff "$scratch/args.want" - >&2 || fail "args: the installer got other arguments"
grep -q '^\[y/n\]' "$scratch/args.out" || fail "args: no question asked"
expect_empty_tmp args

for code in 0 3010 1; do
  SETUP_EXIT=$code run "exit$code" "$launcher/setup_e2e_packed" 'y\n'
  # POSIX exit statuses are 8 bits: 3010 arrives as 3010 % 256.
  [ "$rc" = $((code % 256)) ] || fail "exit $code: got $rc"
done

echo "-- a child the installer leaves behind is waited for"
fifo=$scratch/child.fifo
mkfifo "$fifo"
echo y >"$scratch/yes"
mkdir -p "$scratch/child.tmp"
SETUP_FIFO=$fifo SETUP_RECORD=$scratch/child.record TMPDIR=$scratch/child.tmp \
  "$launcher/setup_e2e_packed" <"$scratch/yes" >/dev/null 2>&1 &
waiter=$!
# The installer's own end, then the child let go: the launcher must still be its parent.
i=0
while [ ! -f "$scratch/child.record.exited" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
# Not waited for without a reader: a child that never came is a failure, not a hang.
timeout 30 sh -c 'echo go >"$1"' sh "$fifo" || fail "child: never started"
set +e
wait $waiter
rc=$?
set -e
[ "$rc" = 7 ] || fail "child: exit $rc"
read -r parent there <"$scratch/child.record.child" || fail "child: no record"
[ "$parent" = "$waiter" ] || fail "child: its parent was $parent, not the launcher $waiter"
[ "$there" = present ] || fail "child: the folder was deleted before the child ended"
tmp=$scratch/child.tmp
expect_empty_tmp child

echo "-- silent: no question, no box, only the exit code"
for switch in /S /s /QUIET; do
  run "silent$switch" "$launcher/setup_e2e_packed" '' first "$switch"
  [ "$rc" = 7 ] || fail "silent $switch: exit $rc"
  [ ! -s "$scratch/silent$switch.out" ] && [ ! -s "$scratch/silent$switch.err" ] ||
    fail "silent $switch: said something: $(cat "$scratch/silent$switch.out" "$scratch/silent$switch.err")"
  tail -n +2 "$record" | tr '\n' ' ' | grep -qx "\[first\] \[$switch\] " || fail "silent $switch: arguments $(cat "$record")"
  expect_empty_tmp "silent $switch"
done

echo "-- no-wait: started, the launcher ends with 0"
run nowait "$launcher/setup_e2e_packed_nowait" 'y\n' /S
[ "$rc" = 0 ] || fail "nowait: exit $rc"

echo "-- No: 1602, nothing written"
run no "$launcher/setup_e2e_packed" 'n\n'
[ "$rc" = 1602 ] || [ "$rc" = $((1602 % 256)) ] || fail "no: exit $rc"
[ ! -f "$record" ] || fail "no: the installer ran"
expect_empty_tmp no

echo "-- damaged package: refused before anything is written"
run damaged "$launcher/setup_e2e_packed_damaged" 'y\n'
[ "$rc" = $((1603 % 256)) ] || fail "damaged: exit $rc"
grep -q 'download is damaged' "$scratch/damaged.err" || fail "damaged: said $(cat "$scratch/damaged.err")"
[ ! -f "$record" ] || fail "damaged: the installer ran"
expect_empty_tmp damaged
run damaged-silent "$launcher/setup_e2e_packed_damaged" '' /S
[ "$rc" = $((1603 % 256)) ] || fail "damaged silent: exit $rc"
[ ! -s "$scratch/damaged-silent.out" ] && [ ! -s "$scratch/damaged-silent.err" ] || fail "damaged silent: said something"
expect_empty_tmp damaged-silent

echo "-- a failure after unpacking: 1603, the folder gone"
run none "$launcher/setup_e2e_packed_none" 'y\n'
[ "$rc" = $((1603 % 256)) ] || fail "none: exit $rc"
grep -q 'holds no Setup.exe' "$scratch/none.err" || fail "none: said $(cat "$scratch/none.err")"
grep -q 'Its files are in' "$scratch/none.err" && fail "none: names a folder that is deleted"
expect_empty_tmp none

# Its resource holds a package without Setup.exe: only the one after the image
# starts an installer.
echo "-- the package after the image: read in place"
after=$scratch/setup_e2e_packed_after
python3 "$root/launcher/demo/place-after-image.py" "$launcher/setup_e2e_packed_after" \
  "$launcher/e2e_packed_package.zip" "$after"
run after "$after" 'y\n' one
[ "$rc" = 7 ] || fail "after: exit $rc, not the installer's 7 ($(cat "$scratch/after.err"))"
tail -n +2 "$record" | grep -qx '\[one\]' || fail "after: the installer got other arguments"
grep -q '^\[y/n\]' "$scratch/after.out" || fail "after: no question asked"
python3 -c 'import sys, zipfile; print("\n".join(sorted(["."] + ["./" + n.rstrip("/") for n in zipfile.ZipFile(sys.argv[1]).namelist()])))' \
  "$launcher/e2e_packed_package.zip" | diff - "$record.files" >&2 || fail "after: the run's folder held other than the package's files"
expect_empty_tmp after
# One byte of the package changed, or the program cut short: refused before anything is written.
python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
end = data.rfind(b"PK\x05\x06")
open(sys.argv[3], "wb").write(data[:end])
data[end - 30] ^= 1
open(sys.argv[2], "wb").write(data)
' "$after" "$scratch/after-damaged" "$scratch/after-cut"
for broken in after-damaged after-cut; do
  chmod +x "$scratch/$broken"
  run "$broken" "$scratch/$broken" 'y\n'
  [ "$rc" = $((1603 % 256)) ] || fail "$broken: exit $rc"
  grep -q 'download is damaged' "$scratch/$broken.err" || fail "$broken: said $(cat "$scratch/$broken.err")"
  [ ! -f "$record" ] || fail "$broken: the installer ran"
  expect_empty_tmp "$broken"
done

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all packed-program checks passed"
