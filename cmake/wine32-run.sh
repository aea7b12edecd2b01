#!/bin/sh
# Runs an i686 Windows program under 32-bit Wine emulated by qemu-i386 (set up
# by scripts/setup-wine32.sh), quietly, in a prefix of its own (WINEPREFIX, or
# one below the current build folder). The 64-bit wineserver serves it.
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${WINE32_DIR:-$root/build-wine32}
wine="$dir/root/usr/lib/wine/wine"
if [ ! -x "$wine" ] || [ ! -f /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo "wine32-run.sh: 32-bit Wine not set up (run scripts/setup-wine32.sh)" >&2
  exit 127
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${SETUP_BUILD_DIR:-$PWD}/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win32
export WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
# $LIB selects the fault-number repair for 32-bit processes and its empty
# twin for 64-bit ones (the wineserver).
export LD_PRELOAD="$dir/preload/\$LIB/trapno-fix.so${LD_PRELOAD:+ $LD_PRELOAD}"
exec "$wine" "$@"
