#!/usr/bin/env python3
"""Turns a fuzz_decoders input into the one-entry archive the target builds
from it, so that a finding can be kept as an archive in tests/fixtures/hostile/.

usage: as-archive.py INPUT OUTPUT.zip
"""
import struct
import sys

METHODS = (0, 1, 2, 3, 4, 5, 6, 8)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 2:
        sys.exit("as-archive: input shorter than the two prefix bytes")
    method = METHODS[data[0] & 7]
    flags = data[1] & 0x0E
    sizes_given = data[1] & 0x10
    data = data[2:]
    packed, unpacked, crc = len(data), len(data) * 4, 0
    if sizes_given and len(data) >= 8:
        unpacked, crc = struct.unpack_from("<II", data)
        unpacked &= 0xFFFFF
        data = data[8:]
        packed = len(data)
    if flags & 0x08:
        packed = unpacked = 0
    header = struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, method, 0x5A8E6B2C, crc, packed & 0xFFFFFFFF,
                         unpacked & 0xFFFFFFFF, 1, 0) + b"f"
    with open(sys.argv[2], "wb") as f:
        f.write(header + data)


if __name__ == "__main__":
    main()
