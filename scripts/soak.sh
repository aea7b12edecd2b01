#!/bin/sh
# setupzip test over N mutated fixture archives under the sanitizer build
# (build-asan); any sanitizer report, signal, hang or write beside the
# destination fails. usage: scripts/soak.sh [N] [SEED]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
n=${1:-3000}
seed=${2:-1}
setupzip=$root/build-asan/tools/setupzip
[ -x "$setupzip" ] || { echo "soak: build $setupzip first (build-asan, SETUP_SANITIZE=ON)" >&2; exit 1; }
work=$root/build-asan/soak
rm -rf "$work/box" "$work/tmp"
mkdir -p "$work"
# tests/fixtures holds the peer-made legacy and real-world archives.
set -- tests/fixtures build-asan/testdata
python3 scripts/soak.py "$setupzip" "$n" "$work" "$seed" "$@"
