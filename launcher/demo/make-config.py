#!/usr/bin/env python3
"""Writes a packed program's configuration for a package, as setupzip pack
does (launcher/setup_config.h), for the POSIX launchers of the end-to-end tests.
usage: make-config.py OUT PACKAGE.zip [--no-wait] [--silent-arg ARG]... [--wrong-crc] [--after-image ZIP]

--after-image: the package is ZIP, placed after the program's image; its file
position is left 0 here, for place-after-image.py to fill in."""
import struct
import sys
import zlib

out, package, *options = sys.argv[1:]
flags = 1 | 2  # wait, a CRC follows
silent = []
wrong_crc = False
after = None
i = 0
while i < len(options):
    if options[i] == "--no-wait":
        flags &= ~1
    elif options[i] == "--silent-arg":
        i += 1
        silent.append(options[i])
    elif options[i] == "--wrong-crc":
        wrong_crc = True
    elif options[i] == "--after-image":
        i += 1
        after = options[i]
    else:
        sys.exit("make-config.py: unknown option " + options[i])
    i += 1
data = open(after or package, "rb").read()
crc = zlib.crc32(data) & 0xFFFFFFFF
if wrong_crc:
    crc ^= 1  # as one flipped bit in the package would give
if after:
    flags |= 4
record = b"SCFG\x01" + struct.pack("<BBBI", flags, len(silent), 0, crc)
if after:
    record += struct.pack("<QQ", 0, len(data))
record += b"".join(arg.encode() + b"\0" for arg in silent)
open(out, "wb").write(record)
