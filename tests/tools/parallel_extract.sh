#!/bin/sh
# setupzip extract and test on worker threads against one thread and against
# Info-ZIP unzip, over archives made by Python's zipfile:
# - a tree of many entries (deflated and stored, Unix modes, nested folders):
#   the same files, contents, times and modes with --threads 1, --threads 4 and unzip;
# - duplicate names (with -o the later entry wins; without, the same "kept"),
#   entries that fail in the middle (bad CRC, unknown method, ".." name, a file
#   where a folder goes): the same messages in the same order, the same exit
#   status and the same tree with --threads 1 and 4; test --threads likewise; also over
#   a folder and links planted where files go.
# Exit 77 (skipped) without unzip.
# usage: parallel_extract.sh SETUPZIP
set -eu
setupzip=$1
command -v unzip >/dev/null || { echo "parallel_extract: skipped: needs unzip"; exit 77; }
work=$(mktemp -d)
# The workers of a test build take their jobs latest first, the order in
# which an entry that did not wait for the one before it would overtake it.
export SETUP_FAULT_WORKERS=latest-first
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "parallel_extract: $*" >&2; exit 1; }

python3 - "$work" <<'PY'
import os, random, struct, sys, warnings, zipfile
warnings.simplefilter("ignore")
work = sys.argv[1]
rnd = random.Random(19)
def text(n):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\n", b"setup", b"0123", b"zz"]
    return b" ".join(rnd.choice(words) for _ in range(n // 5))[:n]
def info(name, mode=0o644, method=zipfile.ZIP_DEFLATED, when=(2024, 5, 6, 7, 8, 10)):
    zi = zipfile.ZipInfo(name, when)
    zi.compress_type = method
    zi.external_attr = (0o100000 | mode) << 16
    zi.create_system = 3
    return zi

with zipfile.ZipFile(os.path.join(work, "tree.zip"), "w") as z:
    for i in range(600):
        folder = "d%02d/s%d/" % (i % 23, i % 3)
        size = rnd.choice([0, 1, 100, 5000, 70000, 300000])
        data = text(size) if i % 4 else bytes(rnd.getrandbits(8) for _ in range(min(size, 20000)))
        method = zipfile.ZIP_STORED if i % 7 == 0 else zipfile.ZIP_DEFLATED
        mode = [0o644, 0o755, 0o444, 0o600][i % 4]
        z.writestr(info(folder + "f%03d.txt" % i, mode, method, (2020 + i % 5, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i % 30) * 2)), data)
        if i % 50 == 0:
            z.writestr(info(folder + "empty%d/" % i, 0o755), b"")

# Damage: entries whose data fails, refused names, duplicates, a file where a folder goes.
bad = os.path.join(work, "bad.zip")
with zipfile.ZipFile(bad, "w") as z:
    for i in range(120):
        name = "m/%03d.txt" % i
        if i == 30: name = "../escape.txt"
        if i == 50: name = "m/007.txt"           # a duplicate, later
        if i == 70: name = "m/010.txt/inner.txt"  # below a file
        if i == 71: name = "m/f"                  # a file ...
        if i == 90: name = "m/f/under.txt"        # ... where a folder goes
        z.writestr(info(name), text(20000 + i))
    z.writestr(info("m/crc.txt"), text(30000))
    z.writestr(info("m/method.txt"), text(30000))
    z.writestr(info("z/last.txt"), text(3000))
raw = bytearray(open(bad, "rb").read())
with zipfile.ZipFile(bad) as z:
    infos = {zi.filename: zi for zi in z.infolist()}
def local_data(zi):
    n, e = struct.unpack_from("<HH", raw, zi.header_offset + 26)
    return zi.header_offset + 30 + n + e
crc = infos["m/crc.txt"]
raw[local_data(crc) + 100] ^= 0x55           # the data no longer matches its CRC
meth = infos["m/method.txt"]
struct.pack_into("<H", raw, meth.header_offset + 8, 99)  # a method nobody decodes
open(bad, "wb").write(bytearray(raw))
PY

snapshot() {  # the tree as contents, times and modes, one line per path (one walk in Python)
  python3 - "$1" <<'PY'
import os, stat, sys, zlib
root = sys.argv[1]
lines = []
for folder, dirs, files in os.walk(root):
    for name in dirs + files:
        path = os.path.join(folder, name)
        shown = "./" + os.path.relpath(path, root)
        st = os.lstat(path)
        mode = "%o" % stat.S_IMODE(st.st_mode)
        if stat.S_ISLNK(st.st_mode):
            lines.append((shown, "%s -> %s l" % (shown, os.readlink(path))))
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                data = f.read()
            lines.append((shown, "%s %s %d %08x %d f" % (shown, mode, int(st.st_mtime), zlib.crc32(data), len(data))))
        else:
            lines.append((shown, "%s %s d" % (shown, mode)))
lines.sort(key=lambda l: l[0].encode("utf-8", "surrogateescape"))
sys.stdout.write("".join(l[1] + "\n" for l in lines))
PY
}

run() {  # run NAME ARGS...: status, stderr and tree snapshot under $work/NAME
  name=$1; shift
  set +e; "$setupzip" "$@" > "$work/$name.out" 2> "$work/$name.raw"; echo $? > "$work/$name.status"; set -e
  # The destinations differ by name only.
  sed "s#$work/[a-z]*[0-9]#DEST#g" "$work/$name.raw" > "$work/$name.err"
}

# The clean tree: every thread count, and unzip, give the same files.
for j in 1 4; do
  run "tree$j" extract --threads "$j" -d "$work/tree$j" "$work/tree.zip"
  [ "$(cat "$work/tree$j.status")" = 0 ] || fail "tree --threads $j: status $(cat "$work/tree$j.status"): $(cat "$work/tree$j.err")"
  snapshot "$work/tree$j" > "$work/tree$j.snap"
done
unzip -q "$work/tree.zip" -d "$work/treeU"
cmp "$work/tree1.snap" "$work/tree4.snap" || fail "tree: --threads 4 differs from --threads 1"
# unzip makes folders with its own modes: files are compared with it.
grep ' f$' "$work/tree1.snap" > "$work/files1"
snapshot "$work/treeU" | grep ' f$' > "$work/filesU"
cmp "$work/files1" "$work/filesU" || fail "tree: setupzip's files differ from unzip's"
[ "$(wc -l < "$work/files1")" -ge 600 ] || fail "tree: files missing"

# What stands in an entry's way before the run: a folder, a dangling link, a
# link to a folder outside (workers leave these alone; the entry takes its turn).
plant() {
  mkdir -p "$1/m/020.txt" "$work/outside"
  ln -s "$work/nowhere" "$1/m/021.txt"
  ln -s "$work/outside" "$1/m/022.txt"
}

# The damaged archive, fresh and again over its own output, with and without
# -o, and over planted things.
for j in 1 4; do
  run "bad$j" extract --threads "$j" -d "$work/bad$j" "$work/bad.zip"
  run "again$j" extract --threads "$j" -d "$work/bad$j" "$work/bad.zip"
  run "over$j" extract -o --threads "$j" -d "$work/over$j" "$work/bad.zip"
  run "test$j" test --threads "$j" "$work/bad.zip"
  plant "$work/planted$j"
  run "planted$j" extract --threads "$j" -d "$work/planted$j" "$work/bad.zip"
  plant "$work/plantedo$j"
  run "plantedo$j" extract -o --threads "$j" -d "$work/plantedo$j" "$work/bad.zip"
  for what in bad over planted plantedo; do snapshot "$work/$what$j" > "$work/$what$j.snap"; done
done
[ -z "$(ls -A "$work/outside")" ] || fail "planted: something was written through the link"
[ ! -e "$work/nowhere" ] || fail "planted: a dangling link was followed"
for what in planted plantedo; do
  cmp "$work/${what}1.snap" "$work/${what}4.snap" || fail "$what: --threads 4 tree differs from --threads 1"
done
for what in bad again over test planted plantedo; do
  for part in status err; do
    cmp "$work/${what}1.$part" "$work/${what}4.$part" || fail "$what: --threads 4 $part differs from --threads 1"
  done
done
cmp "$work/bad1.snap" "$work/bad4.snap" || fail "bad: --threads 4 tree differs from --threads 1"
cmp "$work/over1.snap" "$work/over4.snap" || fail "over: --threads 4 tree differs from --threads 1"
# The failures were there to be reported, and the later duplicate won with -o.
for message in "m/crc.txt" "m/method.txt" "escape.txt" "m/f/under.txt" "m/010.txt/inner.txt"; do
  grep -q "$message" "$work/bad1.err" || fail "bad: no message for $message"
done
[ "$(cat "$work/bad1.status")" != 0 ] || fail "bad: status 0"
unzip -p "$work/bad.zip" m/007.txt | tail -c 1000 > "$work/later"
tail -c 1000 "$work/over1/m/007.txt" | cmp - "$work/later" || fail "over: the later m/007.txt did not win"
echo "parallel_extract: ok"
