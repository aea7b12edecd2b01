#!/usr/bin/env python3
"""Seed corpora for the fuzz targets from the test archives.

usage: make-seeds.py OUTDIR ARCHIVE-FOLDER...
Whole archives seed the directory walk and extract-all; every entry's
compressed data, behind the method/flags prefix of fuzz_decoders, seeds the
decoders; code-length sets of the fixed deflate codes seed the table builder.
"""
import hashlib
import os
import struct
import sys

METHOD_INDEX = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 8: 7}


def save(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def entries(data):
    pos = data.rfind(b"PK\x05\x06")
    if pos < 0 or pos + 22 > len(data):
        return
    (cd,) = struct.unpack_from("<I", data, pos + 16)
    while cd + 46 <= len(data) and data[cd:cd + 4] == b"PK\x01\x02":
        flags, method = struct.unpack_from("<HH", data, cd + 8)
        (csize,) = struct.unpack_from("<I", data, cd + 20)
        n, m, k = struct.unpack_from("<HHH", data, cd + 28)
        (off,) = struct.unpack_from("<I", data, cd + 42)
        if off + 30 <= len(data) and data[off:off + 4] == b"PK\x03\x04":
            ln, lm = struct.unpack_from("<HH", data, off + 26)
            start = off + 30 + ln + lm
            yield method, flags, data[start:start + csize]
        cd += 46 + n + m + k


def main():
    out = sys.argv[1]
    for folder in sys.argv[2:]:
        for root, _, files in os.walk(folder):
            for name in files:
                if not name.lower().endswith((".zip", ".jar")):
                    continue
                data = open(os.path.join(root, name), "rb").read()
                if len(data) > 300000:
                    continue
                save(os.path.join(out, "fuzz_directory"), data)
                save(os.path.join(out, "fuzz_extract_all"), data)
                for method, flags, payload in entries(data):
                    if method in METHOD_INDEX and not flags & 1 and len(payload) <= 100000:
                        save(os.path.join(out, "fuzz_decoders"), bytes([METHOD_INDEX[method], flags & 0x06]) + payload)
    fixed = bytes([0x1F, 0x02, 7]) + bytes([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
    save(os.path.join(out, "fuzz_tables"), fixed)
    save(os.path.join(out, "fuzz_tables"), bytes([30, 0, 5]) + bytes([5] * 30))


if __name__ == "__main__":
    main()
