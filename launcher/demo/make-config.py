#!/usr/bin/env python3
"""Writes a packed program's configuration for a package, as setupzip pack
does (launcher/setup_config.h), for the POSIX launchers of the end-to-end tests.
usage: make-config.py OUT PACKAGE.zip [--no-wait] [--silent-arg ARG]... [--wrong-crc]"""
import struct
import sys
import zlib

out, package, *options = sys.argv[1:]
flags = 1 | 2  # wait, a CRC follows
silent = []
crc = zlib.crc32(open(package, "rb").read()) & 0xFFFFFFFF
i = 0
while i < len(options):
    if options[i] == "--no-wait":
        flags &= ~1
    elif options[i] == "--silent-arg":
        i += 1
        silent.append(options[i])
    elif options[i] == "--wrong-crc":
        crc ^= 1  # as one flipped bit in the package would give
    else:
        sys.exit("make-config.py: unknown option " + options[i])
    i += 1
record = b"SCFG\x01" + struct.pack("<BBBI", flags, len(silent), 0, crc)
record += b"".join(arg.encode() + b"\0" for arg in silent)
open(out, "wb").write(record)
