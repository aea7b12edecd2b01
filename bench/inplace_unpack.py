#!/usr/bin/env python3
"""The launcher's time from Yes to its installer's start, for a package after
its image read in place, against `setupzip extract` of the same package on
the same machine, in alternating runs.

The launcher is the native POSIX build with its stand-ins
(build/launcher/setup_e2e_packed_after, a configuration for a package after
the image), given the package by launcher/demo/place-after-image.py. The
package (default about 1 GB) is Info-ZIP `zip -6` of a generated folder:
text that deflates, random bytes that do not, many small files. Its
Setup.exe is a script that notes the moment it starts. The question is
answered through a pipe once the launcher has had time to check the
package's CRC-32 (as a user takes a moment to read the question); the
launcher's figure runs from that answer to the installer's start. Both read
the package from the page cache; both write on every processor.

usage: inplace_unpack.py --setupzip PATH --launcher PATH [--megabytes 1100] [--runs 5] [--work DIR]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSTALLER = """#!/bin/sh
date +%s.%N > "$SETUP_RECORD"
find . -type f | wc -l >> "$SETUP_RECORD"
du -sb . | cut -f1 >> "$SETUP_RECORD"
"""


def make_tree(root, megabytes):
    rng = random.Random(29)
    words = [b"the ", b"archive ", b"entry ", b"setup ", b"folder ", b"data ", b"install ", b"\n", b"deflate "]
    text = b"".join(rng.choice(words) for _ in range(1 << 18))[: 1 << 20]
    os.makedirs(os.path.join(root, "data", "small"))
    with open(os.path.join(root, "Setup.exe"), "w") as f:
        f.write(INSTALLER)
    os.chmod(os.path.join(root, "Setup.exe"), 0o755)

    def write(path, mb, deflates):
        with open(path, "wb") as f:
            for i in range(mb):
                f.write(text[i % 977:] + text[: i % 977] if deflates else rng.randbytes(1 << 20))

    # About 1 GB of package from megabytes of files: 60% random, the rest text.
    random_mb = megabytes * 6 // 10
    text_mb = megabytes - random_mb
    for i in range(4):
        write(os.path.join(root, "data", "blob%d.bin" % i), random_mb // 4, False)
        write(os.path.join(root, "data", "text%d.txt" % i), text_mb // 5, True)
    small = text_mb // 5 * 4  # MB left for text: 5 files of 200 KB each per MB
    for i in range(small * 5):
        with open(os.path.join(root, "data", "small", "%05d.txt" % i), "wb") as f:
            f.write(text[i % 4093 : i % 4093 + (200 << 10)])


def tree_of(folder):
    """Files and bytes below folder, as the installer counts them."""
    files = subprocess.run("find . -type f | wc -l", shell=True, cwd=folder, capture_output=True, text=True)
    size = subprocess.run("du -sb . | cut -f1", shell=True, cwd=folder, capture_output=True, text=True)
    return int(files.stdout), int(size.stdout)


def time_extract(setupzip, package, out):
    shutil.rmtree(out, ignore_errors=True)
    start = time.time()
    subprocess.run([setupzip, "extract", "-q", "-d", out, package], check=True)
    took = time.time() - start
    tree = tree_of(out)
    shutil.rmtree(out, ignore_errors=True)
    return took, tree


def time_launcher(program, work, wait_for_crc):
    tmp = os.path.join(work, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    record = os.path.join(work, "record")
    if os.path.exists(record):
        os.remove(record)
    env = dict(os.environ, TMPDIR=tmp, SETUP_RECORD=record)
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)
    time.sleep(wait_for_crc)
    yes = time.time()
    proc.stdin.write(b"y\n")
    proc.stdin.close()
    rc = proc.wait()
    if not os.path.exists(record):
        sys.exit("the launcher ended with %d without starting its installer" % rc)
    started, files, size = open(record).read().split()
    return float(started) - yes, (int(files), int(size))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setupzip", required=True)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--megabytes", type=int, default=1700, help="of files; about 1 GB of package")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--wait-for-crc", type=float, default=4.0)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="inplace-unpack-", dir=args.work)
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree, args.megabytes)
        package = os.path.join(work, "package.zip")
        subprocess.run(["zip", "-q", "-r", "-6", package, "."], cwd=tree, check=True)
        shutil.rmtree(tree)
        program = os.path.join(work, "Setup")
        subprocess.run([sys.executable, os.path.join(ROOT, "launcher", "demo", "place-after-image.py"),
                        args.launcher, package, program], check=True)
        print("package %.0f MB, %d processors" % (os.path.getsize(package) / 1e6, os.cpu_count()), flush=True)
        out = os.path.join(work, "out")
        _, want = time_extract(args.setupzip, package, out)  # the page cache warmed for both
        print("the tree: %d files, %.0f MB" % (want[0], want[1] / 1e6))
        launcher, extract = [], []
        for run in range(args.runs):
            took, tree = time_launcher(program, work, args.wait_for_crc)
            if tree != want:
                sys.exit("the launcher unpacked %d files, %d bytes" % tree)
            launcher.append(took)
            took, tree = time_extract(args.setupzip, package, out)
            extract.append(took)
            print("run %d: launcher %.2f s, setupzip extract %.2f s" % (run + 1, launcher[-1], extract[-1]), flush=True)
        lm, em = statistics.median(launcher), statistics.median(extract)
        print("median: launcher from Yes to the installer's start %.2f s, setupzip extract %.2f s: %.2fx"
              % (lm, em, lm / em))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
