#!/bin/sh
# Builds natively and runs the launcher on its embedded default package: the
# question is asked on the terminal (without a terminal, the answer is read
# from stdin: `yes | scripts/run-launcher.sh`), then the temporary folder's
# contents are shown. The demo installer is a Windows program; it runs
# through wine when wine is installed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target Setup >/dev/null

if [ -n "${TMPDIR:-}" ]; then
  temp=${TMPDIR%/}
else
  temp=/tmp/setup-$(id -u)
fi
# A marker of an earlier run would pass for this run's.
rm -f "$temp/setup-started.txt"

export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
set +e
build/launcher/Setup
rc=$?
set -e
echo "Setup ended with exit code $rc."
[ -d "$temp" ] || exit $rc
# The installer starts in the background (under wine it takes a few seconds).
if [ -f "$temp/Setup.exe" ]; then
  i=0
  while [ ! -f "$temp/setup-started.txt" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
fi
echo "The temporary folder $temp/ holds:"
(cd "$temp" && find . -path ./wine-\* -prune -o -print | sed 's|^\./||' | grep -v '^\.$' | sort)
if [ -f "$temp/setup-started.txt" ]; then
  printf 'setup-started.txt (written by the demo Setup.exe): %s\n' "$(tr -d '\r' < "$temp/setup-started.txt")"
fi
exit $rc
