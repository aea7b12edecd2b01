# Shared by the Wine end-to-end scripts in scripts/test-all.d (sourced, not
# run): the run under Xvfb, one wineserver for the whole run, and Wine's
# temporary folder. The caller sets wine (the runner script) and WINEPREFIX.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# in_xvfb TITLE SECONDS SCRIPT TOOL... -- ARGS: outside Xvfb (ARGS not
# beginning with "inside-xvfb"), checks the tools, runs SCRIPT again under
# xvfb-run for at most SECONDS, stops the prefix's wineserver and exits with
# the script's status; inside, returns.
in_xvfb() {
  title=$1 seconds=$2 script=$3
  shift 3
  tools=
  while [ $# -gt 0 ] && [ "$1" != -- ]; do tools="$tools $1"; shift; done
  [ $# -gt 0 ] && shift
  [ "${1:-}" != inside-xvfb ] || return 0
  for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "$title: $tool missing" >&2; exit 1; }
  done
  set +e
  timeout "$seconds" xvfb-run -a sh "$script" inside-xvfb
  rc=$?
  set -e
  timeout 60 "$wineserver" -k 2>/dev/null || true
  exit $rc
}

# One wineserver for the whole run (-p: it stays when the last program ends).
# A program started while an idle server shuts down could find it gone and
# never show a window (seen on a loaded machine under emulation).
keep_wineserver() {
  timeout 60 "$wineserver" -p >/dev/null 2>&1 || true
}

# wine_temp_folder: Wine's temporary folder, in $wintemp and $temp; exits
# when there is none. Emulated Wine now and then hangs a fresh process (seen
# right after the prefix's wineserver was stopped): when a step runs out of
# time, the processes are shown, the wineserver is stopped and the steps are
# made once more.
wine_ready() {
  timeout 120 "$wine" wineboot -i >/dev/null 2>&1 || true
  wintemp=$(timeout 60 "$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r') || true
  temp=
  [ -z "$wintemp" ] || temp=$(timeout 60 "$wine" winepath -u "$wintemp" 2>/dev/null) || true
  [ -n "$temp" ] && [ -d "$temp" ]
}
wine_temp_folder() {
  if ! wine_ready; then
    echo "note: Wine gave no temporary folder ($wintemp); its processes:" >&2
    ps -e -o pid,ppid,etime,time,stat,args 2>/dev/null | grep -e qemu -e wineserver | grep -v grep | cut -c1-160 >&2 || true
    timeout 60 "$wineserver" -k 2>/dev/null || true
    keep_wineserver
    wine_ready || { echo "no Wine temporary folder ($wintemp)" >&2; exit 1; }
  fi
}
