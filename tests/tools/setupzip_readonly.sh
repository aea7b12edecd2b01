#!/bin/sh
# setupzip extract into a destination where nothing may be written: each
# folder that cannot be made says why once, in the system's words; the
# entries below it say that their folder could not be made; files say why
# they cannot be written; status 50; the same on one thread and on four.
# The destination is a read-only tmpfs where mounting is allowed (as root),
# else a folder without write permission (which root could still write:
# then the test is skipped).
# usage: setupzip_readonly.sh SETUPZIP
set -eu
setupzip=$1
work=$(mktemp -d)
dest=$work/dest
mkdir "$dest"
cleanup() {
  umount "$dest" 2>/dev/null || true
  chmod -R u+w "$work"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "setupzip_readonly: $*" >&2; exit 1; }

if mount -t tmpfs -o ro tmpfs "$dest" 2>/dev/null; then
  why="Read-only file system"
else
  chmod a-w "$dest"
  if touch "$dest/probe" 2>/dev/null; then
    echo "setupzip_readonly: a folder without write permission is still writable here (root?): skipped"
    exit 77
  fi
  why="Permission denied"
fi

python3 - "$work/a.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ["sub/", "sub/a.txt", "sub/b.txt", "top.txt", "deep/er/c.txt", "deep/er/d.txt"]:
        z.writestr(name, b"" if name.endswith("/") else name.encode())
PY

cat > "$work/wanted" <<EOF
setupzip: sub/: cannot make the folder $dest/sub: $why
setupzip: sub/a.txt: not extracted: its folder $dest/sub could not be made
setupzip: sub/b.txt: not extracted: its folder $dest/sub could not be made
setupzip: top.txt: cannot write $dest/top.txt: $why
setupzip: deep/er/c.txt: cannot make the folder $dest/deep: $why
setupzip: deep/er/d.txt: not extracted: its folder $dest/deep could not be made
setupzip: $work/a.zip: 6 of 6 entries not good
EOF
for threads in 1 4; do
  status=0
  "$setupzip" extract --threads "$threads" -d "$dest" "$work/a.zip" 2> "$work/err" || status=$?
  [ "$status" -eq 50 ] || fail "--threads $threads: status $status: $(cat "$work/err")"
  diff "$work/wanted" "$work/err" || fail "--threads $threads: other messages"
done

# A destination that cannot be made says why, and nothing else.
status=0
"$setupzip" extract -d "$dest/new/deeper" "$work/a.zip" 2> "$work/err" || status=$?
[ "$status" -eq 50 ] || fail "new destination: status $status"
[ "$(cat "$work/err")" = "setupzip: cannot make the folder $dest/new: $why" ] || fail "new destination: $(cat "$work/err")"
echo "setupzip_readonly: each folder that cannot be made says why once ($why)"
