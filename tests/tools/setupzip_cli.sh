#!/bin/sh
# setupzip as a process, against Info-ZIP zip and unzip:
# - extract -p writes the chosen entries' bytes to stdout exactly as unzip -p;
# - an archive from standard input ("-") reads as from a file;
# - Ctrl-C (SIGINT) during a large entry leaves no file and exits 130;
# - a full disk stops with one message and leaves the first entries whole;
# - on an 80-column tmux window the bar stays on one line (when tmux is here).
# usage: setupzip_cli.sh SETUPZIP
set -eu
setupzip=$1
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "setupzip_cli: needs zip and unzip"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "setupzip_cli: $*" >&2; exit 1; }

mkdir -p "$work/src/docs"
printf 'read me\r\n' > "$work/src/README.TXT"
seq 1 50000 > "$work/src/docs/numbers.txt"
head -c 300000 /dev/urandom > "$work/src/docs/random.bin"
(cd "$work/src" && zip -q -r "$work/a.zip" .)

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

# Ctrl-C during a large entry: the engine's abort deletes the partial file.
python3 - "$work/big.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("big.bin", "w", force_zip64=False) as f:
        block = bytes(1 << 20)
        for _ in range(768):
            f.write(block)
PY
"$setupzip" -q extract -d "$work/out" "$work/big.zip" 2> "$work/err" &
pid=$!
tries=0
until [ -s "$work/out/big.bin" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 2000 ] || { kill "$pid"; fail "big.bin never appeared"; }
  sleep 0.005
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "after SIGINT: status $status, wanted 130"
[ -z "$(ls -A "$work/out")" ] || fail "after SIGINT: left $(ls -A "$work/out")"
grep -q "interrupted" "$work/err" || fail "after SIGINT: no word of it"

# A full disk (a 200 KB tmpfs, where mounting is allowed): one message, status 50.
mkdir "$work/small"
if mount -t tmpfs -o size=200k tmpfs "$work/small" 2>/dev/null; then
  status=0
  "$setupzip" -q extract -d "$work/small/out" "$work/a.zip" 2> "$work/err" || status=$?
  umount "$work/small"
  [ "$status" -eq 50 ] || fail "full disk: status $status, wanted 50"
  [ "$(wc -l < "$work/err")" -eq 1 ] && grep -q "No space left on device; stopping" "$work/err" ||
    fail "full disk: not one message: $(cat "$work/err")"
  # Full in the middle of many small entries, which go to the workers in
  # batches: whatever the workers, what stays is whole files, the first ones
  # of the directory with none missing, and one message.
  python3 - "$work/smalls.zip" <<'PY'
import random, sys, zipfile
r = random.Random(5)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(120):
        z.writestr("f%03d.bin" % i, bytes(r.getrandbits(8) for _ in range(3000)))
PY
  for j in 1 2 4; do
    mount -t tmpfs -o size=200k tmpfs "$work/small"
    status=0
    "$setupzip" -q extract --threads "$j" -d "$work/small/out" "$work/smalls.zip" 2> "$work/err" || status=$?
    kept=$(python3 - "$work/smalls.zip" "$work/small/out" <<'PY'
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
left = sorted(os.listdir(sys.argv[2]))
names = [i.filename for i in z.infolist()]
ok = left == names[:len(left)] and all(open(os.path.join(sys.argv[2], n), "rb").read() == z.read(n) for n in left)
print(len(left) if ok else "bad: " + " ".join(left))
PY
)
    umount "$work/small"
    [ "$status" -eq 50 ] || fail "full disk, --threads $j, small entries: status $status, wanted 50"
    [ "$(wc -l < "$work/err")" -eq 1 ] || fail "full disk, --threads $j, small entries: $(cat "$work/err")"
    case $kept in
      bad*|0) fail "full disk, --threads $j, small entries: left $kept" ;;
    esac
  done
fi

# The bar on an 80-column terminal: every line of the pane at most 80 wide, one bar line.
if command -v tmux >/dev/null; then
  python3 - "$work/many.zip" <<'PY'
import random, sys, zipfile
# Long enough for several frames: 100 MB of four-letter noise is all short
# codes and literals, slow to decode (runs of zeros decode too fast to see).
rng = random.Random(7)
chunk = bytes(rng.choice(b"acgt") for _ in range(1 << 20))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(100):
        z.writestr("a/rather/long/folder/name/with/\u6f22\u5b57/file-%04d-%s.bin" % (i, "x" * 40), chunk)
PY
  sock="$work/tmux"
  # One thread, so that the run lasts long enough for several frames.
  tmux -S "$sock" new-session -d -x 80 -y 10 "sh -c '\"$setupzip\" test --threads 1 \"$work/many.zip\"; sleep 30'"
  frames=0
  for _ in $(seq 1 200); do
    tmux -S "$sock" capture-pane -p > "$work/pane" 2>/dev/null || break
    if grep -q '%' "$work/pane"; then
      frames=$((frames + 1))
      cp "$work/pane" "$work/frame$frames"
      [ "$(grep -c '%' "$work/pane")" -eq 1 ] || { cat "$work/pane"; tmux -S "$sock" kill-server; fail "bar on more than one line"; }
    fi
    grep -q "entries tested" "$work/pane" && break
    sleep 0.02
  done
  tmux -S "$sock" kill-server 2>/dev/null || true
  [ "$frames" -ge 2 ] || fail "fewer than two frames of the bar captured"
  for f in "$work"/frame*; do
    [ "$(wc -L < "$f")" -le 80 ] || fail "a line wider than 80 columns"
  done
  if [ -n "${SETUPZIP_FRAMES:-}" ]; then cat "$work/frame1" "$work/frame$frames" > "$SETUPZIP_FRAMES"; fi
fi
echo "setupzip_cli: -p byte-exact, stdin archives, SIGINT exit 130 with nothing left, the bar on one line"
