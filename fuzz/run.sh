#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
# Findings land in build-fuzz/findings/<target>/ and make the script fail.
# usage: fuzz/run.sh [SECONDS] [TARGET...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_directory fuzz_decoders fuzz_tables fuzz_extract_all"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSETUP_FUZZ=ON -DSETUP_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz

seeds=build-fuzz/seeds
if [ ! -d "$seeds" ]; then
  python3 fuzz/make-seeds.py "$seeds" tests/fixtures ../shared/fixtures build/testdata 2>/dev/null || \
    python3 fuzz/make-seeds.py "$seeds" tests/fixtures
fi

status=0
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  [ -d "$seeds/$t" ] && cp -n "$seeds/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t for ${secs}s"
  if ! ./build-fuzz/fuzz/$t -max_total_time="$secs" -timeout=20 -rss_limit_mb=2560 -max_len=200000 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"build-fuzz/$t.log" 2>&1; then
    echo "FINDING in $t: see build-fuzz/$t.log and $findings/"
    tail -40 "build-fuzz/$t.log"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|Done [0-9]+ runs' "build-fuzz/$t.log" || true
done
exit $status
