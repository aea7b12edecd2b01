#!/bin/sh
# A packed program whose package lies after its image (placed there by force,
# small), signed with a throw-away certificate when osslsigncode is at hand,
# run under Wine as x86_64 and under 32-bit Wine as i686 with Xvfb: the
# question answered Yes by a key press, the installer started, and the run's
# folder (left by --no-wait) holding exactly the package's tree, no scratch
# copy of the package beside it. Such a program has no resource ZIP/1: the
# tree can only come from the package read in place. Every wait has a timeout.
# BIG_FILE_MB=N adds a file of N MB of random bytes to the package (by hand,
# not in CI: a package past 2 and 4 GiB) and says pack's peak memory;
# ARCHES="x86_64" runs one architecture only.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
setupzip=$build/tools/setupzip
work=$build/packed-after-image-wine
caption="Acme Setup"
export WINEDEBUG=-all
. "$root/scripts/wine-e2e-common.sh"

[ "${1:-}" = inside-xvfb ] || [ -x "$setupzip" ] || { echo "package after the image (Wine): $setupzip not built" >&2; exit 1; }
in_xvfb "package after the image (Wine)" 600 "$0" xvfb-run xdotool x86_64-w64-mingw32-gcc-posix i686-w64-mingw32-gcc-posix -- "$@"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work" && mkdir -p "$work"
signing=
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj "/CN=Throw-away Test Publisher" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 && signing=yes
fi

timer=
[ -z "${BIG_FILE_MB:-}" ] || timer="/usr/bin/time -f pack:_%e_s,_peak_%M_KB"
for arch in ${ARCHES:-x86_64 i686}; do
  echo "-- $arch"
  case $arch in
    x86_64) wine="$root/cmake/wine-run.sh" cc=x86_64-w64-mingw32-gcc-posix WINEPREFIX=$root/build-x64/wineprefix ;;
    i686) wine="$root/cmake/wine32-run.sh" cc=i686-w64-mingw32-gcc-posix WINEPREFIX=$root/build-i686/wineprefix ;;
  esac
  export WINEPREFIX
  src=$work/$arch/src
  mkdir -p "$src/data"
  $cc -Os -s -mwindows -static -o "$src/Setup.exe" "$root/tests/launcher/recording_installer.c"
  seq 1 50000 >"$src/data/numbers.txt"
  [ -z "${BIG_FILE_MB:-}" ] || head -c "${BIG_FILE_MB}M" /dev/urandom >"$src/data/big.bin"
  program=$work/$arch/AcmeSetup.exe
  SETUPZIP_PACKAGE_PLACEMENT=after-image $timer "$setupzip" pack --arch $arch --caption "$caption" --text "Install Acme?" \
    --no-wait -o "$program" "$src" >"$work/$arch/pack.out" 2>&1 || { fail "$arch: pack failed: $(cat "$work/$arch/pack.out")"; continue; }
  grep -q 'after the image' "$work/$arch/pack.out" || fail "$arch: the package is not after the image"
  [ -z "${BIG_FILE_MB:-}" ] || { grep '^pack:' "$work/$arch/pack.out"; ls -l "$program"; }
  if [ -n "$signing" ]; then
    osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -in "$program" -out "$program.signed" >/dev/null &&
      mv "$program.signed" "$program" || fail "$arch: signing failed"
  fi

  keep_wineserver
  wine_temp_folder
  record=$work/$arch/record.txt
  SETUP_RECORD=$(timeout 60 "$wine" winepath -w "$record" 2>/dev/null | tr -d '\r')
  export SETUP_RECORD
  rm -rf "$temp"/Setup-*
  set +e
  # Bounded by timeout, so that the wait below is for the program's end itself.
  timeout 600 "$wine" "$program" first &
  pid=$!
  wid=$(timeout 180 xdotool search --sync --name "^$caption\$" 2>/dev/null | head -1 || true)
  if [ -z "$wid" ]; then
    fail "$arch: no question box"
    kill $pid 2>/dev/null
  else
    sleep 0.5
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key --clearmodifiers Return
  fi
  wait $pid
  rc=$?
  i=0
  while [ ! -f "$record" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  set -e
  [ "$rc" = 0 ] || fail "$arch: exit $rc, not 0 (--no-wait)"
  [ "$(tail -n +2 "$record" 2>/dev/null | tr -d '\r')" = "[first]" ] || fail "$arch: the installer did not run with its argument ($(cat "$record" 2>/dev/null))"
  folder=$(ls -d "$temp"/Setup-* 2>/dev/null | head -1)
  if [ -z "$folder" ]; then
    fail "$arch: no run folder"
  else
    # Exactly the package's tree: no Setup.dat or anything else beside it.
    diff -r "$src" "$folder" >&2 || fail "$arch: the run's folder differs from the package's tree"
    rm -rf "$folder"
  fi
  timeout 60 "$wineserver" -k 2>/dev/null || true
done

if [ $failures -ne 0 ]; then
  echo "package after the image (Wine): $failures failure(s)" >&2
  exit 1
fi
echo "package after the image (Wine): all passed"
