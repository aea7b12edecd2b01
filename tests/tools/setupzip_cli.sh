#!/bin/sh
# setupzip as a process, against Info-ZIP zip and unzip. One part per run:
# - pipe: extract -p writes the chosen entries' bytes to stdout exactly as
#   unzip -p; an archive from standard input ("-") reads as from a file;
# - sigint: Ctrl-C (SIGINT) in the middle of a large entry leaves no file and
#   exits 130 (the process stops itself at a known byte, the signal comes then);
# - full-disk: a disk that fills (the test build's write quota) stops with one
#   message; with many small entries on 2 and 4 workers, taken latest first,
#   exactly the files one worker leaves stay, whole;
# - full-tmpfs: the same on a real full file system (a 200 KB tmpfs; needs the
#   right to mount);
# - bar: on an 80-column tmux window the bar stays on one line (needs tmux);
# - two-processes: two extract -o runs of archives with the same names and
#   other bytes into one folder at once (one stops itself halfway through an
#   entry while the other runs to its end): every file is whole from one
#   archive, nothing else is left.
# Exit 77: a tool or right the part needs is missing.
# usage: setupzip_cli.sh SETUPZIP PART
set -eu
setupzip=$1
part=$2
skip() { echo "setupzip_cli $part: skipped: $*"; exit 77; }
command -v zip >/dev/null && command -v unzip >/dev/null || skip "needs zip and unzip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "setupzip_cli $part: $*" >&2; exit 1; }

mkdir -p "$work/src/docs"
printf 'read me\r\n' > "$work/src/README.TXT"
seq 1 50000 > "$work/src/docs/numbers.txt"
head -c 300000 /dev/urandom > "$work/src/docs/random.bin"
(cd "$work/src" && zip -q -r "$work/a.zip" .)

# wait_state PID: until the process has stopped itself (state T); fails when it ends first.
wait_stopped() {
  tries=0
  until [ "$(ps -o state= -p "$1" 2>/dev/null)" = T ]; do
    kill -0 "$1" 2>/dev/null || fail "the process ended before its stop"
    tries=$((tries + 1))
    [ "$tries" -lt 6000 ] || { kill "$1"; fail "the process never stopped"; }
    sleep 0.01
  done
}

# The files left in a folder, whole and in the directory's order from its
# first entry: their count, or what is wrong.
kept_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
left = sorted(os.listdir(sys.argv[2])) if os.path.isdir(sys.argv[2]) else []
names = [i.filename for i in z.infolist()]
ok = left == names[:len(left)] and all(open(os.path.join(sys.argv[2], n), "rb").read() == z.read(n) for n in left)
print(len(left) if ok else "bad: " + " ".join(left))
PY
}

make_smalls() {
  python3 - "$work/smalls.zip" <<'PY'
import random, sys, zipfile
r = random.Random(5)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(120):
        z.writestr("f%03d.bin" % i, bytes(r.getrandbits(8) for _ in range(3000)))
PY
}

case $part in
pipe)
  # -p: byte-exact, in directory order, chosen by name and pattern, -x honoured.
  for choice in "README.TXT" "docs/*" "*.txt" "* -x docs/random.bin"; do
    # shellcheck disable=SC2086 # the choice is a word list on purpose
    set -f; "$setupzip" extract -p "$work/a.zip" $choice > "$work/ours"; status=$?; set +f
    [ "$status" -eq 0 ] || fail "extract -p $choice: status $status"
    set -f; unzip -p "$work/a.zip" $choice > "$work/theirs"; set +f
    cmp "$work/ours" "$work/theirs" || fail "extract -p $choice differs from unzip -p"
  done
  [ -s "$work/ours" ] || fail "extract -p wrote nothing"
  # "-": the archive from standard input.
  "$setupzip" extract -p - docs/numbers.txt < "$work/a.zip" | cmp - "$work/src/docs/numbers.txt" ||
    fail "extract -p - differs"
  "$setupzip" -q test - < "$work/a.zip" || fail "test - failed"
  ;;

sigint)
  # Ctrl-C during a large entry: the engine's abort deletes the partial file.
  python3 - "$work/big.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("big.bin", "w", force_zip64=False) as f:
        block = bytes(1 << 20)
        for _ in range(64):
            f.write(block)
PY
  # A new file is made at its own path; one that replaces a file is written
  # under a temporary name, the old file untouched until the new one is whole.
  # Either way Ctrl-C leaves nothing of the entry, and the old file as it was.
  for case in new replace; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    [ "$case" = new ] || printf 'old\n' > "$work/out/big.bin"
    SETUP_FAULT_STOP_AFTER=4194304 "$setupzip" -q extract -o -d "$work/out" "$work/big.zip" 2> "$work/err" &
    pid=$!
    wait_stopped "$pid"
    [ -n "$(find "$work/out" -type f -size +1M)" ] || { kill -9 "$pid"; fail "$case: stopped with no partial file"; }
    if [ "$case" = replace ]; then
      [ "$(cat "$work/out/big.bin")" = old ] || { kill -9 "$pid"; fail "replace: big.bin changed before the new one is whole"; }
    fi
    kill -INT "$pid"
    kill -CONT "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 130 ] || fail "$case: after SIGINT: status $status, wanted 130"
    if [ "$case" = new ]; then
      [ -z "$(ls -A "$work/out")" ] || fail "new: after SIGINT: left $(ls -A "$work/out")"
    else
      [ "$(ls -A "$work/out")" = big.bin ] && [ "$(cat "$work/out/big.bin")" = old ] ||
        fail "replace: after SIGINT: left $(ls -A "$work/out")"
    fi
  done
  grep -q "interrupted" "$work/err" || fail "after SIGINT: no word of it"
  ;;

full-disk)
  # One message, status 50.
  status=0
  SETUP_FAULT_WRITE_QUOTA=200000 "$setupzip" -q extract -d "$work/out" "$work/a.zip" 2> "$work/err" || status=$?
  [ "$status" -eq 50 ] || fail "full disk: status $status, wanted 50"
  [ "$(wc -l < "$work/err")" -eq 1 ] && grep -q "No space left on device; stopping" "$work/err" ||
    fail "full disk: not one message: $(cat "$work/err")"
  # Full in the middle of many small entries, which go to the workers in
  # batches: the later batches run first and fill the disk, and still the
  # files one worker leaves stay, whole, with one message.
  make_smalls
  want=
  for j in 1 2 4 2 4; do
    rm -rf "$work/small"
    status=0
    SETUP_FAULT_WRITE_QUOTA=200000 SETUP_FAULT_WORKERS=latest-first \
      "$setupzip" -q extract --threads "$j" -d "$work/small" "$work/smalls.zip" 2> "$work/err" || status=$?
    kept=$(kept_files "$work/smalls.zip" "$work/small")
    [ "$status" -eq 50 ] || fail "full disk, --threads $j, small entries: status $status, wanted 50"
    [ "$(wc -l < "$work/err")" -eq 1 ] || fail "full disk, --threads $j, small entries: $(cat "$work/err")"
    case $kept in
      bad*|0) fail "full disk, --threads $j, small entries: left $kept" ;;
    esac
    [ -n "$want" ] || want=$kept
    [ "$kept" = "$want" ] || fail "full disk, --threads $j, small entries: left $kept files, one worker $want"
  done
  ;;

full-tmpfs)
  mkdir "$work/small"
  mount -t tmpfs -o size=200k tmpfs "$work/small" 2>/dev/null || skip "no right to mount a tmpfs"
  status=0
  "$setupzip" -q extract -d "$work/small/out" "$work/a.zip" 2> "$work/err" || status=$?
  umount "$work/small"
  [ "$status" -eq 50 ] || fail "full tmpfs: status $status, wanted 50"
  [ "$(wc -l < "$work/err")" -eq 1 ] && grep -q "No space left on device; stopping" "$work/err" ||
    fail "full tmpfs: not one message: $(cat "$work/err")"
  make_smalls
  want=
  for j in 1 4; do
    mount -t tmpfs -o size=200k tmpfs "$work/small"
    status=0
    SETUP_FAULT_WORKERS=latest-first \
      "$setupzip" -q extract --threads "$j" -d "$work/small/out" "$work/smalls.zip" 2> "$work/err" || status=$?
    kept=$(kept_files "$work/smalls.zip" "$work/small/out")
    umount "$work/small"
    [ "$status" -eq 50 ] || fail "full tmpfs, --threads $j, small entries: status $status, wanted 50"
    case $kept in
      bad*|0) fail "full tmpfs, --threads $j, small entries: left $kept" ;;
    esac
    [ -n "$want" ] || want=$kept
    [ "$kept" = "$want" ] || fail "full tmpfs, --threads $j, small entries: left $kept files, one worker $want"
  done
  ;;

bar)
  # The bar on an 80-column terminal: every line of the pane at most 80 wide,
  # one bar line, seen at two points of the run where the process stops itself.
  command -v tmux >/dev/null || skip "needs tmux"
  python3 - "$work/many.zip" <<'PY'
import random, sys, zipfile
rng = random.Random(7)
chunk = bytes(rng.choice(b"acgt") for _ in range(1 << 20))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(10):
        z.writestr("a/rather/long/folder/name/with/\u6f22\u5b57/file-%04d-%s.bin" % (i, "x" * 40), chunk)
PY
  sock="$work/tmux"
  tmux -S "$sock" new-session -d -x 80 -y 10 \
    "sh -c 'SETUP_FAULT_STOP_AFTER=2500000,7500000 \"$setupzip\" test --threads 1 \"$work/many.zip\" & echo \$! > \"$work/pid\"; wait; sleep 600'"
  trap 'tmux -S "$sock" kill-server 2>/dev/null; rm -rf "$work"' EXIT
  tries=0
  until [ -s "$work/pid" ]; do
    tries=$((tries + 1)); [ "$tries" -lt 6000 ] || fail "setupzip did not start in tmux"; sleep 0.01
  done
  pid=$(cat "$work/pid")
  for frame in 1 2; do
    wait_stopped "$pid"
    tmux -S "$sock" capture-pane -p > "$work/frame$frame"
    [ "$(grep -c '%' "$work/frame$frame")" -eq 1 ] || { cat "$work/frame$frame"; fail "frame $frame: not one bar line"; }
    [ "$(wc -L < "$work/frame$frame")" -le 80 ] || fail "frame $frame: a line wider than 80 columns"
    # Stopped, the bar's clock runs on: the next progress after this is drawn.
    sleep 0.2
    kill -CONT "$pid"
  done
  ! cmp -s "$work/frame1" "$work/frame2" || fail "the bar did not move between the two stops"
  if [ -n "${SETUPZIP_FRAMES:-}" ]; then cat "$work/frame1" "$work/frame2" > "$SETUPZIP_FRAMES"; fi
  ;;

two-processes)
  python3 - "$work" <<'PY'
import random, sys, zipfile
for name, seed in (("A", 1), ("B", 2)):
    r = random.Random(seed)
    with zipfile.ZipFile("%s/%s.zip" % (sys.argv[1], name), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for entry, size in (("x1.bin", 100000), ("x2.bin", 1000000), ("x3.bin", 100000)):
            z.writestr(entry, bytes(r.getrandbits(8) for _ in range(size)))
PY
  for threads in 1 4; do
    rm -rf "$work/dest" && mkdir "$work/dest"
    # A stops 300 KB into x2.bin, its partial file under its temporary name;
    # B then writes all three and ends; A goes on over them.
    SETUP_FAULT_STOP_AFTER=400000 "$setupzip" -q extract -o --threads "$threads" -d "$work/dest" "$work/A.zip" \
      2> "$work/errA" &
    pid=$!
    wait_stopped "$pid"
    statusB=0
    "$setupzip" -q extract -o -d "$work/dest" "$work/B.zip" 2> "$work/errB" || statusB=$?
    kill -CONT "$pid"
    statusA=0
    wait "$pid" || statusA=$?
    [ "$statusA" -eq 0 ] && [ "$statusB" -eq 0 ] ||
      fail "threads $threads: status $statusA and $statusB: $(cat "$work/errA" "$work/errB")"
    python3 - "$work" <<'PY' || fail "threads $threads: a file not whole from one archive"
import os, sys, zipfile
w = sys.argv[1]
a, b = zipfile.ZipFile(w + "/A.zip"), zipfile.ZipFile(w + "/B.zip")
left = sorted(os.listdir(w + "/dest"))
if left != ["x1.bin", "x2.bin", "x3.bin"]:
    sys.exit("left: %s" % left)
for n in left:
    data = open(w + "/dest/" + n, "rb").read()
    if data != a.read(n) and data != b.read(n):
        sys.exit(n + ": bytes of neither archive alone")
PY
  done
  ;;

*) echo "usage: setupzip_cli.sh SETUPZIP pipe|sigint|full-disk|full-tmpfs|bar|two-processes" >&2; exit 2 ;;
esac
echo "setupzip_cli $part: ok"
