#!/bin/sh
# Sets up 32-bit Wine for running the i686 build on an x86_64 machine whose
# kernel cannot execute 32-bit code (no 32-bit code segment, no int 0x80):
# Debian's 32-bit Wine user space emulated by qemu-i386 in user mode.
#
# - qemu-user from bookworm-backports: the 7.2 of bookworm runs simple
#   programs, but Wine's background processes crash and spin under it.
# - libwine:i386 installed; wine32:i386 and wine32-preloader:i386 only
#   unpacked into $WINE32_DIR: installed, they would make the system's `wine`
#   take the 32-bit loader and break the 64-bit prefixes of the x86_64 tests.
# - binfmt_misc hands i386 ELF files to qemu-i386, so that the programs Wine
#   starts itself (preloader, loader of child processes) are emulated too.
# - Two repairs, both in $WINE32_DIR: the preloader's stray load segment at
#   0x08048000 blanked (see blank-segment.py) and the fault-number library
#   (cmake/wine32/trapno-fix.c) built for cmake/wine32-run.sh to preload.
#
# Idempotent: every step checks first. Run as root (or with sudo).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${WINE32_DIR:-$root/build-wine32}
export DEBIAN_FRONTEND=noninteractive
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

# Other jobs may hold the dpkg lock for a while: wait for it.
apt_get() {
  n=0
  until $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; do
    n=$((n + 1))
    [ $n -lt 3 ] || return 1
    sleep 10
  done
}

update=
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  update=1
fi
[ -z "$update" ] || apt_get update -qq

# The 32-bit libraries must be the same Wine version as the 64-bit wineserver.
winever=$(dpkg-query -W -f '${Version}' wine64)
qemu_major=$(dpkg-query -W -f '${Version}' qemu-user 2>/dev/null | sed -n 's/^[0-9]*:\{0,1\}\([0-9]*\)\..*/\1/p')
if [ "${qemu_major:-0}" -lt 10 ] || [ "$(dpkg-query -W -f '${Version}' libwine:i386 2>/dev/null)" != "$winever" ]; then
  apt_get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null
  apt_get install -y -qq --no-install-recommends "libwine:i386=$winever" >/dev/null
fi
qemu=$(command -v qemu-i386)

# The unpacked 32-bit loader, wired to the system's libraries, data and the
# 64-bit wineserver (which serves both).
stamp="$dest/.version"
if [ "$(cat "$stamp" 2>/dev/null)" != "$winever" ]; then
  rm -rf "$dest"
  mkdir -p "$dest/debs" "$dest/root"
  # (As root, apt's download user could not write there.)
  sandbox=
  [ "$(id -u)" != 0 ] || sandbox="-o APT::Sandbox::User=root"
  (cd "$dest/debs" && apt_get download -qq $sandbox "wine32:i386=$winever" "wine32-preloader:i386=$winever")
  for deb in "$dest"/debs/*.deb; do dpkg -x "$deb" "$dest/root"; done
  python3 "$root/cmake/wine32/blank-segment.py" "$dest/root/usr/lib/wine/wine-preloader" 0x08048000
  echo "$winever" >"$stamp"
fi
for link in usr/lib/i386-linux-gnu usr/share/wine; do
  [ -e "$dest/root/$link" ] || ln -sfn "/$link" "$dest/root/$link"
done
[ -e "$dest/root/usr/lib/wine/wineserver" ] || ln -sfn /usr/lib/wine/wineserver "$dest/root/usr/lib/wine/wineserver"

# The fault-number library: freestanding, so no 32-bit C library headers
# or multilib packages are needed. $LIB picks it for 32-bit processes; the
# empty 64-bit twin keeps the 64-bit wineserver's loader quiet.
fix="$root/cmake/wine32/trapno-fix.c"
lib32="$dest/preload/lib/i386-linux-gnu/trapno-fix.so"
lib64="$dest/preload/lib/x86_64-linux-gnu/trapno-fix.so"
if [ ! -f "$lib32" ] || [ "$fix" -nt "$lib32" ]; then
  mkdir -p "$(dirname "$lib32")" "$(dirname "$lib64")"
  gcc -m32 -ffreestanding -nostdlib -shared -fPIC -O2 -Wall -Wextra -Werror -o "$lib32" "$fix"
  printf '' | gcc -x c -shared -nostdlib -o "$lib64" -
fi

# binfmt_misc: i386 executables and shared objects to qemu-i386. P keeps
# argv[0], O hands over the open file, C takes its credentials, F opens
# the emulator now so that it is found in any mount namespace.
binfmt=/proc/sys/fs/binfmt_misc
[ -f "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
entry="$binfmt/qemu-i386"
if [ -f "$entry" ] && ! grep -qx "interpreter $qemu" "$entry"; then
  echo -1 | $SUDO tee "$entry" >/dev/null
fi
if [ ! -f "$entry" ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:POCF" | $SUDO tee "$binfmt/register" >/dev/null
fi
grep -qx enabled "$entry" || echo 1 | $SUDO tee "$entry" >/dev/null
echo "32-bit Wine ready in $dest"
