#!/bin/sh
# Builds a Release tree in build-bench/ and prints the benchmark tables:
# setupzip against unzip, 7z and bsdtar (bench/compare.py), then the
# in-process inflate, CRC-32 and legacy decoder figures.
# Usage: bench/run.sh [--quick] [--rounds N]   (arguments go to compare.py)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETUP_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
python3 "$root/bench/compare.py" --setupzip "$build/tools/setupzip" --inflate-bench "$build/bench/bench_inflate" \
    --engine-bench "$build/bench/bench_engine" "$@"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
