#!/usr/bin/env python3
"""Seed corpora for the fuzz targets from the test archives.

usage: make-seeds.py OUTDIR ARCHIVE-FOLDER...
Whole archives seed the directory walk and extract-all; every entry's
compressed data, behind the prefix of fuzz_decoders (method, flags with the
sizes-given bit, uncompressed size, CRC-32), seeds the decoders, and LZMA
entries behind fuzz_lzma's (flags, size) the LZMA decoder on memory, and each
other method's behind fuzz_codec.h's settings its own codec's target; the fixed
deflate codes and a few other code-length sets seed the table builder;
programs (.exe, such as the pack stubs) seed the resource reader.
"""
import hashlib
import os
import struct
import sys

METHOD_INDEX = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 8: 7, 14: 8}
SIZES_GIVEN = 0x10
CODEC_TARGETS = {0: "fuzz_stored", 1: "fuzz_unshrink", 2: "fuzz_unreduce", 3: "fuzz_unreduce", 4: "fuzz_unreduce",
                 5: "fuzz_unreduce", 6: "fuzz_explode", 8: "fuzz_inflate"}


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
        crc, csize, usize = struct.unpack_from("<III", data, cd + 16)
        n, m, k = struct.unpack_from("<HHH", data, cd + 28)
        (off,) = struct.unpack_from("<I", data, cd + 42)
        if off + 30 <= len(data) and data[off:off + 4] == b"PK\x03\x04":
            ln, lm = struct.unpack_from("<HH", data, off + 26)
            start = off + 30 + ln + lm
            yield method, flags, usize, crc, data[start:start + csize]
        cd += 46 + n + m + k


def table_seed(count, simple_index, lookup, lengths, padding=0):
    """The fuzz_tables prefix: count - 1 in nine bits, the simple-count choice, lookup bits - 1."""
    c = count - 1
    return bytes([c & 0xFF, (c >> 8) | simple_index << 1, lookup - 1, padding]) + bytes(lengths)


def main():
    out = sys.argv[1]
    for folder in sys.argv[2:]:
        for root, _, files in os.walk(folder):
            for name in files:
                if name.lower().endswith(".exe"):
                    data = open(os.path.join(root, name), "rb").read()
                    if len(data) <= 200000:
                        save(os.path.join(out, "fuzz_resources"), data)
                    continue
                if not name.lower().endswith((".zip", ".jar")):
                    continue
                data = open(os.path.join(root, name), "rb").read()
                if len(data) > 200000:
                    continue
                save(os.path.join(out, "fuzz_directory"), data)
                save(os.path.join(out, "fuzz_extract_all"), data)
                for method, flags, usize, crc, payload in entries(data):
                    if method in METHOD_INDEX and not flags & 1 and len(payload) <= 100000 and usize <= 0xFFFFF:
                        prefix = bytes([METHOD_INDEX[method], (flags & 0x06) | SIZES_GIVEN])
                        save(os.path.join(out, "fuzz_decoders"), prefix + struct.pack("<II", usize, crc) + payload)
                    codec = CODEC_TARGETS.get(method)
                    if codec and not flags & 1 and len(payload) <= 100000 and usize <= 0xFFFFF:
                        # fuzz_codec.h's settings: the variant byte, the size in three bytes.
                        variant = flags & 0x06 if method == 6 else method - 2 if 2 <= method <= 5 else 0
                        save(os.path.join(out, codec), bytes([variant]) + struct.pack("<I", usize)[:3] + payload)
                    if method == 14 and len(payload) <= 100000 and usize < 1 << 24:
                        # fuzz_lzma: the end marker flag, the size known, the size in three bytes.
                        save(os.path.join(out, "fuzz_lzma"), bytes([(flags >> 1) & 1]) + struct.pack("<I", usize)[:3]
                             + payload)
    tables = os.path.join(out, "fuzz_tables")
    save(tables, table_seed(288, 3, 9, [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8))  # fixed literal/length
    save(tables, table_seed(288, 3, 7, [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8))
    save(tables, table_seed(30, 0, 5, [5] * 30))                                     # fixed distance
    save(tables, table_seed(19, 1, 7, [2, 2, 2] + [0] * 16))                         # incomplete
    save(tables, table_seed(4, 1, 1, [1, 2, 3, 3]))                                  # chained sub-tables
    save(tables, table_seed(256, 2, 9, [8] * 128 + [9] * 64 + [10] * 32 + [12] * 16 + [16] * 16))
    save(tables, table_seed(64, 0, 6, [6] * 64))


if __name__ == "__main__":
    main()
