#!/bin/sh
# Builds a Release tree in build-bench/ and prints the benchmark tables:
# setupzip against unzip, 7z and bsdtar (bench/compare.py), then the
# in-process inflate, CRC-32 and legacy decoder figures.
# Usage: bench/run.sh [--quick] [--rounds N] [--baseline OLD-SETUPZIP]   (arguments go to compare.py)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETUP_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
# The shipped 32-bit Setup, for its size.
setup=""
if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  cmake -S "$root" -B "$build-i686" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DSETUP_TESTS=OFF >/dev/null
  cmake --build "$build-i686" -j2 --target Setup >/dev/null
  setup="--setup-exe $build-i686/launcher/Setup.exe --setup-package $build-i686/launcher/demo_package.zip"
  setup="$setup --setup-icon $root/launcher/setup.ico"
fi
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
# shellcheck disable=SC2086  # $setup is two options or nothing
python3 "$root/bench/compare.py" --setupzip "$build/tools/setupzip" --inflate-bench "$build/bench/bench_inflate" \
    --engine-bench "$build/bench/bench_engine" $setup "$@"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
