#!/bin/sh
# Builds natively and runs the launcher on its embedded default package: the
# question is asked on the terminal (without a terminal, the answer is read
# from stdin: `yes | scripts/run-launcher.sh`), then the contents of the
# folder the run made for itself inside the temporary folder are shown. The demo installer is a Windows program; it runs
# through wine when wine is installed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target Setup >/dev/null

temp=${TMPDIR:-/tmp}
temp=${temp%/}
case $temp in /*) ;; *) temp=$PWD/$temp ;; esac
# The run's folder is the one that is new afterwards.
before=$(ls -d "$temp"/Setup-* 2>/dev/null || true)

export WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
set +e
build/launcher/Setup
rc=$?
set -e
echo "Setup ended with exit code $rc."
folder=
for candidate in "$temp"/Setup-*; do
  [ -d "$candidate" ] || continue
  printf '%s\n' "$before" | grep -qxF "$candidate" || folder=$candidate
done
[ -n "$folder" ] || exit $rc
# The installer starts in the background (under wine it takes a few seconds).
if [ $rc -eq 0 ] && [ -f "$folder/Setup.exe" ]; then
  i=0
  while [ ! -f "$folder/setup-started.txt" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
fi
echo "The run's folder $folder/ holds:"
(cd "$folder" && find . | sed 's|^\./||' | grep -v '^\.$' | sort)
if [ -f "$folder/setup-started.txt" ]; then
  printf 'setup-started.txt (written by the demo Setup.exe): %s\n' "$(tr -d '\r' < "$folder/setup-started.txt")"
fi
exit $rc
