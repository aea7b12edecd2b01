#!/bin/sh
# The packed programs' test installer: records its arguments (one a line,
# each between brackets) and its folder into SETUP_RECORD, and what the
# folder holds into SETUP_RECORD.files. With SETUP_FIFO
# it leaves a child behind that outlives it: the child waits for a line on
# the fifo, then records whose child it is by then and whether the folder is
# still there. Exits with SETUP_EXIT (default 7).
{
  pwd
  for arg in "$@"; do printf '[%s]\n' "$arg"; done
} > "$SETUP_RECORD"
find . | LC_ALL=C sort > "$SETUP_RECORD.files"
if [ -n "${SETUP_FIFO:-}" ]; then
  folder=$(pwd)
  (
    read -r line < "$SETUP_FIFO"
    # Read by the shell itself, so /proc/self is this child: its fourth field is the parent's pid.
    read -r _ _ _ parent _ < /proc/self/stat
    [ -d "$folder" ] && there=present || there=gone
    echo "$parent $there" > "$SETUP_RECORD.child"
  ) &
fi
echo exited > "$SETUP_RECORD.exited"
exit "${SETUP_EXIT:-7}"
