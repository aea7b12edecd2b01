#!/bin/sh
# Builds and runs every test: native, with AddressSanitizer and
# UndefinedBehaviorSanitizer, cross-built for i686 and x86_64 Windows, and the
# x86_64 tests under Wine (the real Win32 layer).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build() {
  dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DSETUP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
}

echo "== native build and tests"
build build
ctest --test-dir build --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure

echo "== i686 Windows build"
build build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=MinSizeRel

echo "== x86_64 Windows build, tests under Wine"
build build-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
WINEPREFIX="$root/build-x64/wineprefix" cmake/wine-run.sh wineboot -i >/dev/null 2>&1 || true
ctest --test-dir build-x64 --output-on-failure

for extra in scripts/test-all.d/*.sh; do
  [ -f "$extra" ] || continue
  echo "== $extra"
  sh "$extra"
done
echo "== all tests passed"
