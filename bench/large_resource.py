#!/usr/bin/env python3
"""Time from a packed program's start to its question under Wine, for
packages of several sizes carried as the resource ZIP/1 or after the image
(SETUPZIP_PACKAGE_PLACEMENT forces either): where loading an image with a
large resource starts to fail or slow down, which sets pack's threshold.

Run under X (xvfb-run -a python3 bench/large_resource.py ...). Each package
is a stored ZIP of a small Setup.exe and a file of random bytes. The window
is found by xdotool; the program is then ended. A program that shows no
question within the timeout, or ends first, is reported with its exit code.

usage: large_resource.py --setupzip PATH [--arch i686|x86_64] [--sizes 64,256,512,1024,1536]
                         [--placement resource,after-image] [--work DIR] [--runs 2]
"""
import argparse
import os
import struct
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CAPTION = "Measure Setup"


def stored_zip(path, megabytes):
    """A stored archive of Setup.exe and big.bin (megabytes of random bytes)."""
    files = [("Setup.exe", b"MZ" + os.urandom(1000)), ("big.bin", None)]
    with open(path, "wb") as out:
        central = b""
        for name, data in files:
            offset = out.tell()
            if data is None:
                block = os.urandom(1 << 20)
                crc, size = 0, megabytes << 20
                for i in range(megabytes):
                    crc = zlib.crc32(block, crc)
                header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, size, size, len(name), 0)
                out.write(header + name.encode())
                for i in range(megabytes):
                    out.write(block)
            else:
                crc, size = zlib.crc32(data), len(data)
                header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, size, size, len(name), 0)
                out.write(header + name.encode() + data)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, size, size,
                                   len(name), 0, 0, 0, 0, 0, offset) + name.encode()
        start = out.tell()
        out.write(central)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(files), len(files), len(central), start, 0))


def runner(arch):
    if arch == "i686":
        return [os.path.join(ROOT, "cmake", "wine32-run.sh")]
    return [os.path.join(ROOT, "cmake", "wine-run.sh")]


def time_to_question(program, arch, timeout):
    """Seconds to the question's window, or None and why not."""
    env = dict(os.environ, WINEDEBUG="-all")
    start = time.monotonic()
    proc = subprocess.Popen(runner(arch) + [program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    found = None
    while time.monotonic() - start < timeout:
        r = subprocess.run(["xdotool", "search", "--name", "^" + CAPTION + "$"], capture_output=True, text=True)
        if r.stdout.strip():
            found = time.monotonic() - start
            break
        if proc.poll() is not None:
            return None, "ended with exit code %d before its question" % proc.returncode
        time.sleep(0.05)
    proc.kill()
    proc.wait()
    if found is None:
        return None, "no question within %d s" % timeout
    return found, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setupzip", required=True)
    ap.add_argument("--arch", default="x86_64")
    ap.add_argument("--sizes", default="64,256,512,1024,1536")
    ap.add_argument("--placement", default="resource,after-image")
    ap.add_argument("--work", default="/tmp/large-resource")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--timeout", type=int, default=300)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print("arch %s" % args.arch)
    # A first start of Wine in the prefix, untimed: it sets the prefix up.
    subprocess.run(runner(args.arch) + ["cmd", "/c", "exit"], capture_output=True, timeout=600)
    for mb in [int(s) for s in args.sizes.split(",")]:
        package = os.path.join(args.work, "package-%d.zip" % mb)
        if not os.path.exists(package):
            stored_zip(package, mb)
        for placement in args.placement.split(","):
            program = os.path.join(args.work, "Setup-%s-%d-%s.exe" % (args.arch, mb, placement))
            env = dict(os.environ, SETUPZIP_PACKAGE_PLACEMENT=placement)
            r = subprocess.run(["/usr/bin/time", "-f", "%M", args.setupzip, "pack", "--arch", args.arch,
                                "--caption", CAPTION, "-o", program, package], env=env, capture_output=True,
                               text=True)
            if r.returncode != 0:
                print("%5d MB %-11s pack failed: %s" % (mb, placement, r.stderr.strip().splitlines()[-2:]))
                continue
            peak = int(r.stderr.strip().splitlines()[-1]) // 1024
            times = []
            for _ in range(args.runs):
                seconds, why = time_to_question(program, args.arch, args.timeout)
                times.append("%.2f s" % seconds if seconds is not None else why)
            print("%5d MB %-11s pack peak %5d MB; to the question: %s" % (mb, placement, peak, ", ".join(times)),
                  flush=True)
            os.remove(program)


if __name__ == "__main__":
    main()
