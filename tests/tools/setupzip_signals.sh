#!/bin/sh
# setupzip as a process, stopped from outside:
# - SIGTERM and SIGHUP while it keeps an archive from standard input: the
#   private copy is removed, nothing is extracted, one word of it, and the
#   status a shell gives for the signal (143, 129);
# - extract -p into a pipe whose reader goes away: one message and status 50,
#   whether SIGPIPE is ignored or not (not one line for each later entry);
# - a listing or -v lines into a full stdout (/dev/full): one message, status 50.
# usage: setupzip_signals.sh SETUPZIP
set -eu
setupzip=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "setupzip_signals: $*" >&2; exit 1; }
cd "$work"

python3 - a.zip <<'PY'
import random, sys, zipfile
r = random.Random(3)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(20):
        z.writestr("part%02d.bin" % i, bytes(r.getrandbits(8) for _ in range(200000)))
PY

# The archive comes through a FIFO this script holds open, so setupzip waits
# on it for more for as long as needed: once its private copy exists, the
# signal reaches it while it keeps standard input.
for signal in TERM HUP; do
  rm -rf tmp out fifo
  mkdir tmp
  mkfifo fifo
  TMPDIR=$work/tmp "$setupzip" extract -d out - < fifo 2> err &
  pid=$!
  exec 3> fifo
  head -c 1000 a.zip >&3
  tries=0
  until [ -n "$(find tmp -name stdin.zip -size +0c)" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 3000 ] || { kill -KILL "$pid"; fail "SIG$signal: no copy of standard input appeared"; }
    sleep 0.01
  done
  kill -"$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  exec 3>&-
  case $signal in TERM) wanted=143 ;; HUP) wanted=129 ;; esac
  [ "$status" -eq "$wanted" ] || fail "SIG$signal: status $status, wanted $wanted: $(cat err)"
  [ -z "$(ls -A tmp)" ] || fail "SIG$signal: left $(find tmp)"
  [ ! -e out ] || fail "SIG$signal: extracted something"
  [ "$(cat err)" = "setupzip: interrupted by SIG$signal" ] || fail "SIG$signal: said $(cat err)"
done

# -p into a pipe that closes after a few bytes: far less than the entries'
# 4 MB, so that writes must fail after the reader is gone.
for pipe in default ignored; do
  if [ "$pipe" = ignored ]; then trap '' PIPE; fi
  { status=0; "$setupzip" extract -p a.zip 2> err || status=$?; echo "$status" > status; } | head -c 10 > /dev/null
  if [ "$pipe" = ignored ]; then trap - PIPE; fi
  [ "$(cat status)" -eq 50 ] || fail "-p, SIGPIPE $pipe: status $(cat status): $(cat err)"
  [ "$(wc -l < err)" -eq 1 ] && grep -q "cannot write to standard output: Broken pipe; stopping" err ||
    fail "-p, SIGPIPE $pipe: not one message: $(cat err)"
done
# Standard output that cannot take a listing or -v lines: a failed write, not success.
for command in "list a.zip" "-q extract -v -d full a.zip" "-q test -v a.zip"; do
  status=0
  # shellcheck disable=SC2086 # the command is a word list on purpose
  "$setupzip" $command > /dev/full 2> err || status=$?
  [ "$status" -eq 50 ] || fail "$command > /dev/full: status $status"
  [ "$(cat err)" = "setupzip: cannot write to standard output" ] || fail "$command > /dev/full: $(cat err)"
done
echo "setupzip_signals: SIGTERM and SIGHUP clean up a standard-input archive; -p into a closed pipe stops with one message"
