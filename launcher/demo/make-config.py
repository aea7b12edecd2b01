#!/usr/bin/env python3
"""Writes a packed program's configuration for a package, as setupzip pack
does, for the POSIX launchers of the end-to-end tests.
usage: make-config.py OUT PACKAGE.zip [--no-wait] [--silent-arg ARG]... [--wrong-crc]"""
import sys
import zlib

out, package, *options = sys.argv[1:]
wait = "yes"
silent = []
crc = zlib.crc32(open(package, "rb").read()) & 0xFFFFFFFF
i = 0
while i < len(options):
    if options[i] == "--no-wait":
        wait = "no"
    elif options[i] == "--silent-arg":
        i += 1
        silent.append(options[i])
    elif options[i] == "--wrong-crc":
        crc ^= 1  # as one flipped bit in the package would give
    else:
        sys.exit("make-config.py: unknown option " + options[i])
    i += 1
lines = ["setup-config 1", "wait=" + wait, "package-crc32=%08x" % crc]
lines += ["silent-arg=" + arg for arg in silent]
with open(out, "w", newline="\n") as f:
    f.write("\n".join(lines) + "\n")
