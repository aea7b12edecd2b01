#!/bin/sh
# Builds and runs every test: cross-built for i686 and x86_64 Windows (whose
# launcher stubs the native trees then embed, so that each is built once),
# native, with AddressSanitizer and UndefinedBehaviorSanitizer, the threaded
# tests with ThreadSanitizer, and both Windows builds' tests under Wine (the
# real Win32 layer): x86_64 under Wine, the shipped i686 build under 32-bit
# Wine emulated by qemu-i386.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build() {
  dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DSETUP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
}
# Native tests two at a time: none depends on timing or has the machine to itself.
native_ctest() {
  ctest --test-dir "$@" -j2 --output-on-failure
}

echo "== i686 Windows build (the shipped MinSizeRel one)"
build build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
echo "== x86_64 Windows build"
build build-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake
stubs="-DSETUP_STUB_i686=$root/build-i686/launcher/SetupStub.exe -DSETUP_STUB_x86_64=$root/build-x64/launcher/SetupStub.exe"

echo "== native build and tests"
# shellcheck disable=SC2086 # two arguments
build build $stubs
native_ctest build
# ZIP64 archives of several GiB against unzip, kept out of a plain ctest.
ctest --test-dir build -C large -R '^zip64_large$' --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# With CRC-32 kept to 128-bit carry-less multiplication: inflate then folds
# the CRC inside its loop, which a processor with the 256-bit kind would
# otherwise never run here.
# shellcheck disable=SC2086
build build-asan -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON -DSETUP_WIDE_CRC=OFF $stubs
ASAN_OPTIONS=detect_leaks=1 native_ctest build-asan

echo "== ThreadSanitizer: the threaded tests"
# The extraction's workers (the driver's and setupzip's, in the process and
# as a program) and the thread that writes behind the decoder.
cmake -S . -B build-tsan -G Ninja -DSETUP_WERROR=ON -DSETUP_TSAN=ON -DSETUP_PACK_STUBS=OFF >/dev/null
cmake --build build-tsan --target testdata setupzip test_unzip test_launcher test_tools
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  native_ctest build-tsan -R '^(unzip|launcher|tools|parallel_extract|setupzip_cli_full-disk)$'

echo "== i686 Windows tests under 32-bit Wine (qemu-i386)"
i686_prefix="$root/build-i686/wineprefix"
WINEPREFIX="$i686_prefix" cmake/wine32-run.sh wineboot -i >/dev/null 2>&1 || true
# The emulation must report faults as Windows does before the tests can be trusted.
i686-w64-mingw32-gcc-posix -O1 -Wall -Werror -o build-i686/fault-check.exe cmake/wine32/fault-check.c
WINEPREFIX="$i686_prefix" cmake/wine32-run.sh build-i686/fault-check.exe
ctest --test-dir build-i686 --output-on-failure
# A session begun without a display would give the windows below no driver.
WINEPREFIX="$i686_prefix" timeout 60 /usr/lib/wine/wineserver -k 2>/dev/null || true
SETUP_ARCH=i686 sh scripts/test-all.d/launcher-e2e-wine.sh

echo "== x86_64 Windows tests under Wine"
WINEPREFIX="$root/build-x64/wineprefix" cmake/wine-run.sh wineboot -i >/dev/null 2>&1 || true
ctest --test-dir build-x64 --output-on-failure

for extra in scripts/test-all.d/*.sh; do
  [ -f "$extra" ] || continue
  echo "== $extra"
  sh "$extra"
done
echo "== all tests passed"
