#!/usr/bin/env python3
"""Soak: setupzip test (and, for every fourth archive, setupzip extract) over
mutated copies of the fixture archives, under the sanitizer build.

usage: soak.py SETUPZIP N WORKDIR SEED ARCHIVE-FOLDER...
A run that a sanitizer stops (exit status 99), that a signal ends, that takes
longer than 60 s, that ends with a status setupzip does not give, or that
writes beside the destination is a finding: the archive is kept in
WORKDIR/findings/ and the soak fails.
"""
import os
import random
import shutil
import struct
import subprocess
import sys

SIGNATURES = (b"PK\x03\x04", b"PK\x01\x02", b"PK\x05\x06", b"PK\x07\x08")
INTERESTING16 = (0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF)
INTERESTING32 = (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 46, 22, 30)


def archives(folders, limit=300000):
    found = []
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                path = os.path.join(root, name)
                if name.lower().endswith(".zip") and os.path.getsize(path) <= limit:
                    found.append(path)
    return sorted(set(found))


def header_fields(data):
    """Positions of the size, offset and length fields of every header found."""
    fields = []
    for sig in SIGNATURES:
        at = data.find(sig)
        while at >= 0:
            if sig == b"PK\x03\x04":
                fields += [(at + o, w) for o, w in ((6, 2), (8, 2), (14, 4), (18, 4), (22, 4), (26, 2), (28, 2))]
            elif sig == b"PK\x01\x02":
                fields += [(at + o, w) for o, w in ((8, 2), (10, 2), (20, 4), (24, 4), (28, 2), (30, 2), (32, 2),
                                                     (42, 4))]
            elif sig == b"PK\x05\x06":
                fields += [(at + o, w) for o, w in ((10, 2), (12, 4), (16, 4), (20, 2))]
            at = data.find(sig, at + 1)
    return [(p, w) for p, w in fields if p + w <= len(data)]


def mutate(data, rng, others):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 1, 2, 3, 8))):
        kind = rng.randrange(8)
        if not data:
            break
        if kind == 0:  # one bit
            at = rng.randrange(len(data))
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1:  # a byte
            data[rng.randrange(len(data))] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
        elif kind in (2, 3):  # a header field
            fields = header_fields(bytes(data))
            if fields:
                at, width = rng.choice(fields)
                if width == 2:
                    value = rng.choice(INTERESTING16 + (rng.randrange(0x10000),))
                    data[at:at + 2] = struct.pack("<H", value)
                else:
                    value = rng.choice(INTERESTING32 + (len(data), len(data) - rng.randrange(64), rng.randrange(1 << 32)))
                    data[at:at + 4] = struct.pack("<I", value & 0xFFFFFFFF)
        elif kind == 4:  # cut
            del data[rng.randrange(len(data)):]
        elif kind == 5:  # remove or repeat a run of bytes
            at = rng.randrange(len(data))
            n = rng.randrange(1, 64)
            if rng.random() < 0.5:
                del data[at:at + n]
            else:
                data[at:at] = data[at:at + n]
        elif kind == 6:  # random run
            at = rng.randrange(len(data))
            data[at:at + 16] = bytes(rng.randrange(256) for _ in range(16))
        else:  # splice in a piece of another archive
            other = rng.choice(others)
            if other:
                src = rng.randrange(len(other))
                piece = other[src:src + rng.randrange(1, 512)]
                at = rng.randrange(len(data))
                data[at:at + len(piece)] = piece
    return bytes(data)


def run(cmd, env):
    try:
        proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return "took longer than 60 s", b""
    # setupzip's own statuses: 0, 1, 3, and 50 for a write that failed; 2 (usage) and 130 never here.
    if proc.returncode not in (0, 1, 3, 50):
        return "exit status %d" % proc.returncode, proc.stderr
    return None, proc.stderr


def main():
    setupzip, count, work, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    sources = archives(sys.argv[5:])
    if not sources:
        sys.exit("soak: no archives found")
    contents = [open(p, "rb").read() for p in sources]
    rng = random.Random(seed)
    findings_dir = os.path.join(work, "findings")
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "exitcode=99:detect_leaks=1:abort_on_error=0"
    env["UBSAN_OPTIONS"] = "exitcode=99:halt_on_error=1:print_stacktrace=1"
    env["TMPDIR"] = os.path.join(work, "tmp")
    os.makedirs(env["TMPDIR"], exist_ok=True)
    findings = 0
    for i in range(count):
        archive = os.path.join(work, "mutant.zip")
        mutant = mutate(contents[i % len(contents)], rng, contents)
        with open(archive, "wb") as f:
            f.write(mutant)
        problem, stderr = run([setupzip, "-q", "test", archive], env)
        if problem is None and i % 4 == 0:
            box = os.path.join(work, "box")
            shutil.rmtree(box, ignore_errors=True)
            os.makedirs(box)
            problem, stderr = run([setupzip, "-q", "extract", "-o", "-d", os.path.join(box, "dest"), archive], env)
            if problem is None and os.listdir(box) not in ([], ["dest"]):
                problem = "wrote beside the destination: %s" % os.listdir(box)
        if problem is None and os.listdir(env["TMPDIR"]):
            problem = "left %s in the temporary folder" % os.listdir(env["TMPDIR"])
        if problem:
            findings += 1
            os.makedirs(findings_dir, exist_ok=True)
            kept = os.path.join(findings_dir, "mutant-%d-of-%s" % (i, os.path.basename(sources[i % len(sources)])))
            shutil.copyfile(archive, kept)
            sys.stderr.write("soak: %s: %s\n%s\n" % (kept, problem, stderr.decode(errors="replace")[-3000:]))
            shutil.rmtree(env["TMPDIR"], ignore_errors=True)
            os.makedirs(env["TMPDIR"])
    print("soak: %d mutated archives from %d fixtures (seed %d), %d findings" % (count, len(sources), seed, findings))
    sys.exit(1 if findings else 0)


if __name__ == "__main__":
    main()
