#!/bin/sh
# Builds everything; the launcher itself is not written yet.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
echo "The launcher (Setup) is not built yet: the engine and its tests are."
