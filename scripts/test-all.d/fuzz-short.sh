#!/bin/sh
# Every fuzz target for 27 s, fuzz_inflate once per inflate loop: 13 runs in
# the stage's six minutes (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer); any finding fails. Reproducers of findings go
# to tests/fixtures/hostile/ as regression tests.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-short: clang++ is needed for the fuzz targets" >&2
  exit 1
fi
exec sh "$root/fuzz/run.sh" 27
