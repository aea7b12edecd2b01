#!/bin/sh
# A program packed with its package after the image, signed afterwards with
# osslsigncode: the signature verifies (the throw-away certificate as its
# CA), covers the package (one byte changed in it and verification fails),
# and the signed program's package still reads whole. Skipped (77) without
# osslsigncode, openssl or a stub.
set -eu
setupzip=$1
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || { echo "needs osslsigncode and openssl"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

mkdir -p "$work/src/data"
printf 'MZ installer' >"$work/src/Setup.exe"
seq 1 20000 >"$work/src/data/numbers.txt"
for arch in i686 x86_64; do
  if ! SETUPZIP_PACKAGE_PLACEMENT=after-image "$setupzip" pack --arch "$arch" -o "$work/$arch.exe" "$work/src" \
    >"$work/pack.out" 2>&1; then
    grep -q 'carries no' "$work/pack.out" && { echo "no $arch stub"; exit 77; }
    fail "$arch: pack failed: $(cat "$work/pack.out")"
    continue
  fi
  grep -q 'after the image' "$work/pack.out" || fail "$arch: the package did not go after the image"
done

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Throw-away Test Publisher" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
for arch in i686 x86_64; do
  program=$work/$arch.exe signed=$work/$arch-signed.exe
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Test" \
    -in "$program" -out "$signed" >"$work/sign.out" 2>&1 || { fail "$arch: signing failed: $(cat "$work/sign.out")"; continue; }
  osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$work/verify.out" 2>&1 ||
    fail "$arch: the signed program does not verify: $(tail -5 "$work/verify.out")"
  # The package's place from the configuration (SETUPCFG: "SCFG\1", flags with bit 2, CRC, position, length).
  python3 - "$signed" "$work/$arch-tampered.exe" "$work/$arch-package.zip" <<'PY' || fail "$arch: no package found"
import struct, sys, zlib
data = bytearray(open(sys.argv[1], "rb").read())
at = 0
while True:
    at = data.index(b"SCFG\x01", at + 1)
    if data[at + 5] & 4 and data[at + 6] == 0:
        break
crc, start, length = struct.unpack_from("<IQQ", data, at + 8)
package = bytes(data[start:start + length])
assert zlib.crc32(package) & 0xFFFFFFFF == crc, "the package's CRC-32"
open(sys.argv[3], "wb").write(package)
data[start + length // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
  if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$arch-tampered.exe" >"$work/verify.out" 2>&1; then
    fail "$arch: a program with one byte of its package changed still verifies"
  fi
  # What the launcher reads: the region, and the signed program itself as an archive.
  rm -rf "$work/out" && mkdir "$work/out"
  "$setupzip" extract -q -d "$work/out" "$work/$arch-package.zip" || fail "$arch: the package does not extract"
  cmp -s "$work/out/data/numbers.txt" "$work/src/data/numbers.txt" || fail "$arch: the package's file differs"
  "$setupzip" test "$signed" >/dev/null 2>&1 || fail "$arch: setupzip test of the signed program failed"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "signed programs verify, and a changed package does not"
