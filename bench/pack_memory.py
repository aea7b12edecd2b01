#!/usr/bin/env python3
"""Peak memory and wall time of `setupzip pack` of a generated folder, with
Info-ZIP `zip -r -9` of the same folder as the rival.

The folder (default 300 MB) holds a Setup.exe, large files that deflate
(text), large files that do not (random bytes), and many small files;
`--megabytes` scales it. Peak memory is the child's ru_maxrss. The package is
checked with `unzip -tqq`.

usage: pack_memory.py --setupzip PATH [--megabytes 300] [--method deflate|lzma] [--work DIR]
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = [b"the ", b"archive ", b"entry ", b"setup ", b"folder ", b"data ", b"install ", b"\n", b"deflate "]


def write_file(path, size, text, rng):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            if text:
                chunk = b"".join(rng.choice(WORDS) for _ in range(n // 5 + 1))[:n]
            else:
                chunk = rng.randbytes(n)
            f.write(chunk)
            left -= n


def make_tree(root, megabytes):
    rng = random.Random(29)
    os.makedirs(os.path.join(root, "data", "small"))
    write_file(os.path.join(root, "Setup.exe"), 300000, False, rng)
    total = megabytes << 20
    large = total * 3 // 4
    for i in range(4):
        write_file(os.path.join(root, "data", "text%d.txt" % i), large // 8, True, rng)
        write_file(os.path.join(root, "data", "blob%d.bin" % i), large // 8, False, rng)
    small = (total - large) // (200 << 10)
    for i in range(small):
        write_file(os.path.join(root, "data", "small", "%05d.txt" % i), 200 << 10, i % 2 == 0, rng)


def run(cmd):
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    # ru_maxrss of children is the largest of them so far: run the rival after.
    return time.monotonic() - start, max(peak, before)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setupzip", required=True)
    ap.add_argument("--megabytes", type=int, default=300)
    ap.add_argument("--method", default="deflate")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="pack-memory-", dir=args.work)
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree, args.megabytes)
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs)
        program = os.path.join(work, "Setup.exe")
        seconds, peak = run([args.setupzip, "pack", "--method", args.method, "-o", program, tree])
        unzip = subprocess.run(["unzip", "-tqq", program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("folder           %8.1f MB" % (size / 1e6))
        print("setupzip pack    %8.1f s  peak %7.1f MB  program %8.1f MB  unzip -t status %d"
              % (seconds, peak / 1024, os.path.getsize(program) / 1e6, unzip.returncode))
        if shutil.which("zip"):
            archive = os.path.join(work, "rival.zip")
            seconds, _ = run(["sh", "-c", "cd '%s' && zip -qr9 '%s' ." % (tree, archive)])
            print("zip -r -9        %8.1f s                  archive %8.1f MB" % (seconds, os.path.getsize(archive) / 1e6))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
