#!/bin/sh
# Builds Release in build-bench/ and runs the inflate benchmark (extra arguments go to it).
set -eu; root=$(cd "$(dirname "$0")/.." && pwd); cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSETUP_TESTS=OFF >/dev/null && cmake --build "$root/build-bench" -j2 --target bench_inflate >/dev/null && "$root/build-bench/bench/bench_inflate" "$@"
