#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
# Findings land in build-fuzz/findings/<target>/ and make the script fail.
# Per target it prints the CPU time, the executions, the corpus size and the findings.
# With FUZZ_BUDGET=cpu, SECONDS counts the fuzzer's CPU time instead of wall
# time, so a run on a busy machine (or under nice) still gets its full share.
# usage: fuzz/run.sh [SECONDS] [TARGET...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_directory fuzz_decoders fuzz_tables fuzz_extract_all fuzz_resources fuzz_lzma fuzz_inflate
  fuzz_explode fuzz_unshrink fuzz_unreduce fuzz_stored"}

# Two runs of this script may go side by side: one builds at a time.
mkdir -p build-fuzz
(
  flock 9
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSETUP_FUZZ=ON -DSETUP_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j2 >/dev/null
  # Seeds: the project's fixtures and the archives generated for the tests,
  # whichever builds made them.
  if [ ! -d build-fuzz/seeds ]; then
    set -- tests/fixtures
    for extra in build/testdata build-asan/testdata build/stub-i686/launcher build/stub-x86_64/launcher; do
      [ -d "$extra" ] && set -- "$@" "$extra"
    done
    python3 fuzz/make-seeds.py build-fuzz/seeds "$@"
  fi
) 9>build-fuzz/.lock

seeds=build-fuzz/seeds

timer=""
[ -x /usr/bin/time ] && timer="/usr/bin/time -f %U+%S -o"
status=0
# fuzz_one TARGET [LOOP]: one target for SECONDS, with the inflate loop LOOP
# forced (SETUP_INFLATE_LOOP) when given.
fuzz_one() {
  t=$1
  loop=${2:-}
  # Absolute: the engine changes the current folder while it makes folders.
  corpus=$root/build-fuzz/corpus/$t
  findings=$root/build-fuzz/findings/$t
  log=build-fuzz/$t.log
  mkdir -p "$corpus" "$findings"
  [ -d "$seeds/$t" ] && cp -n "$seeds/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t for ${secs}s${loop:+, the $loop inflate loop}"
  before=$(ls "$findings" | wc -l)
  rc=0
  # Whole archives are extracted twice per run: smaller ones keep that target quick.
  maxlen=200000
  [ "$t" = fuzz_extract_all ] && maxlen=65536
  set -- -timeout=20 -rss_limit_mb=2560 -max_len=$maxlen -artifact_prefix="$findings/" -print_final_stats=1 "$corpus"
  if [ "${FUZZ_BUDGET:-wall}" = cpu ]; then
    # libFuzzer knows only wall time: watch the process's CPU clock and
    # interrupt it (it then prints its final stats) once the budget is spent.
    SETUP_INFLATE_LOOP=$loop ./build-fuzz/fuzz/$t -max_total_time=$((secs * 50)) "$@" >"$log" 2>&1 &
    pid=$!
    hz=$(getconf CLK_TCK)
    while kill -0 "$pid" 2>/dev/null; do
      ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
      echo "$((ticks / hz))+0" >"build-fuzz/$t.cpu"
      [ "$ticks" -ge $((secs * hz)) ] && kill -INT "$pid" 2>/dev/null
      sleep 5
    done
    wait "$pid" || rc=$?
    # 72 is libFuzzer's exit code for an interrupted run.
    [ "$rc" -eq 72 ] && rc=0
  else
    SETUP_INFLATE_LOOP=$loop ${timer:+$timer build-fuzz/$t.cpu} ./build-fuzz/fuzz/$t -max_total_time="$secs" "$@" >"$log" 2>&1 || rc=$?
  fi
  after=$(ls "$findings" | wc -l)
  if [ "$rc" -ne 0 ] || [ "$after" -ne "$before" ]; then
    echo "FINDING in $t (exit $rc): see $log and $findings/"
    tail -40 "$log"
    status=1
  fi
  cpu=$( [ -f "build-fuzz/$t.cpu" ] && tail -1 "build-fuzz/$t.cpu" | awk -F+ '{ print $1 + $2 }' || echo "?")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$t${loop:+ ($loop)}: cpu ${cpu}s, executions ${execs:-?}, corpus $(ls "$corpus" | wc -l) files, findings $((after - before))"
}

for t in $targets; do
  if [ "$t" = fuzz_inflate ]; then
    # Each inflate loop in turn: Setup ships the plain one.
    for loop in plain bmi2 bmi2-pieces; do fuzz_one "$t" "$loop"; done
  else
    fuzz_one "$t"
  fi
done
exit $status
