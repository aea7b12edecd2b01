#!/bin/sh
# Runs a Windows program under Wine's 64-bit loader, quietly, in a prefix of
# its own (WINEPREFIX, or one below the current build folder).
WINE64=${WINE64:-/usr/lib/wine/wine64}
[ -x "$WINE64" ] || WINE64=$(command -v wine64 || command -v wine)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${SETUP_BUILD_DIR:-$PWD}/wineprefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
exec "$WINE64" "$@"
