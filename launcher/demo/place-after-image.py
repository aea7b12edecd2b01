#!/usr/bin/env python3
"""Makes a POSIX launcher whose configuration says its package lies after its
image (make-config.py --after-image) into such a program, as setupzip pack
does for Windows: the package appended on an 8-byte boundary, its file
position, length and CRC-32 written into the configuration (any package:
the record's size stays).
usage: place-after-image.py LAUNCHER PACKAGE.zip OUT"""
import os
import struct
import sys
import zlib

launcher, package, out = sys.argv[1:]
program = bytearray(open(launcher, "rb").read())
data = open(package, "rb").read()
# The record: the magic, flags with bit 2, at 8 the CRC-32, at 12 the
# position (0 until now) and the length.
at = 0
while True:
    at = program.find(b"SCFG\x01", at)
    if at < 0:
        sys.exit("place-after-image.py: no configuration for a package after the image in " + launcher)
    if program[at + 5] & 4 and program[at + 7] == 0 and struct.unpack_from("<Q", program, at + 12)[0] == 0:
        break
    at += 1
start = (len(program) + 7) // 8 * 8
struct.pack_into("<IQQ", program, at + 8, zlib.crc32(data) & 0xFFFFFFFF, start, len(data))
program += bytes(start - len(program)) + data
open(out, "wb").write(program)
os.chmod(out, 0o755)
