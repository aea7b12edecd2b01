#!/usr/bin/env python3
"""Sizes and unpack times of `setupzip pack --method deflate` and `--method lzma`
against 7-Zip's solid LZMA2 archive (`7z a -t7z -mx=7`) of the same
installer-like folder (compare.py's tree of real files, a Setup.exe at its
root).

Unpacking is timed with `setupzip extract` of each packed program (the
launcher's own unpacking: the same engine and the same parallel driver) and
`7z x` of the 7-Zip archive, round by round in turn; wall times, best and
median. Everything lives under /dev/shm where there is room.

usage: pack_methods.py --setupzip PATH [--stub SetupStub.exe] [--megabytes 300] [--rounds 3] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def timed(cmd, **kw):
    t = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.monotonic() - t


def windows_names(tree):
    """Renames what Windows would refuse (pack refuses it too): ':' in perl's man pages and the like."""
    for root, dirs, files in os.walk(tree, topdown=False):
        for name in dirs + files:
            fixed = "".join("_" if c in ':*?"<>|\\' else c for c in name).rstrip(". ")
            if fixed != name:
                os.rename(os.path.join(root, name), os.path.join(root, fixed + "_"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setupzip", required=True)
    ap.add_argument("--stub", help="the launcher without a package, when this setupzip carries none")
    ap.add_argument("--megabytes", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work")
    args = ap.parse_args()
    work = args.work or os.path.join(compare.memory_folder() or "/tmp", "pack-methods")
    tree = os.path.join(work, "tree")
    if not os.path.isdir(tree):
        os.makedirs(tree)
        compare.copy_real_files(tree, args.megabytes << 20)
        shutil.copyfile(args.setupzip, os.path.join(tree, "Setup.exe"))
    windows_names(tree)
    files = sum(len(f) for _, _, f in os.walk(tree))
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, f in os.walk(tree) for n in f)
    print(f"payload: {size / 1e6:.1f} MB in {files} files; {os.cpu_count()} processors, "
          f"load {os.getloadavg()[0]:.1f}")

    stub = ["--stub", args.stub] if args.stub else []
    made = {}
    for method in ("deflate", "lzma"):
        out = os.path.join(work, f"setup-{method}.exe")
        seconds = timed([args.setupzip, "pack", "--method", method, *stub, "-o", out, tree])
        made[method] = out
        print(f"pack --method {method:8} {os.path.getsize(out) / 1e6:8.1f} MB  in {seconds:6.1f} s")
    seven = os.path.join(work, "tree.7z")
    if os.path.exists(seven):
        os.remove(seven)
    seconds = timed(["7z", "a", "-t7z", "-mx=7", seven, "."], cwd=tree)
    print(f"7z a -t7z -mx=7        {os.path.getsize(seven) / 1e6:8.1f} MB  in {seconds:6.1f} s")
    print(f"lzma program / 7z archive: {os.path.getsize(made['lzma']) / os.path.getsize(seven):.3f}")

    contenders = {
        "setupzip extract, deflate": lambda d: [args.setupzip, "extract", "-q", "-d", d, made["deflate"]],
        "setupzip extract, lzma": lambda d: [args.setupzip, "extract", "-q", "-d", d, made["lzma"]],
        "7z x": lambda d: ["7z", "x", "-y", "-o" + d, seven],
    }
    times = {name: [] for name in contenders}
    for _ in range(args.rounds):
        for name, cmd in contenders.items():
            dest = os.path.join(work, "out")
            shutil.rmtree(dest, ignore_errors=True)
            os.makedirs(dest)
            times[name].append(timed(cmd(dest)))
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    base = min(times["setupzip extract, deflate"])
    for name, t in times.items():
        print(f"{name:28} best {min(t):6.2f} s  median {statistics.median(t):6.2f} s  "
              f"best / deflate's {min(t) / base:.2f}")


if __name__ == "__main__":
    main()
