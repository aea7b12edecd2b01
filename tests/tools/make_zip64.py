#!/usr/bin/env python3
"""Makes ZIP64 archives of several GiB on sparse files, for the large-archive test.

    make_zip64.py OUTDIR [NAME ...]

NAME is one of big-deflate, big-stored, many (default: all). Each archive
OUTDIR/NAME.zip comes with OUTDIR/NAME.txt: one line per entry,
"name size crc32" (crc as 8 hex digits), in directory order.

- big-deflate: zeros.bin, 4.5 GiB of zeros deflated (streamed through zlib in
  chunks), written as a streaming writer does: flag bit 3, a ZIP64 extra
  field of zeros in the local header, a ZIP64 data descriptor (8-byte sizes)
  after the data; then a small text entry.
- big-stored: a 5 GB stored archive: two stored runs of zeros (4.25 GiB and
  0.75 GiB, holes in the file), then small entries whose local headers start
  past 5 GiB (their central headers give only the offset in the ZIP64 field).
- many: 70,000 small entries (more than a 16-bit count holds), stored and
  deflated, with a ZIP64 end record.

Zeros stored are never written: the file is extended past them, so the
archive takes little disk space on a file system with sparse files.
"""
import os
import struct
import sys
import zlib

CHUNK = 16 << 20
ZEROS = bytes(CHUNK)
DOS_TIME = (10 << 11) | (30 << 5)          # 10:30:00
DOS_DATE = ((2024 - 1980) << 9) | (5 << 5) | 17  # 2024-05-17
FFFF32 = 0xFFFFFFFF


def zero_crc(size):
    crc = 0
    left = size
    while left:
        n = min(left, CHUNK)
        crc = zlib.crc32(ZEROS[:n] if n < CHUNK else ZEROS, crc)
        left -= n
    return crc


def zip64_extra(*values):
    return struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)


def local_header(name, method, flags, crc, csize, usize, extra):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, method, DOS_TIME, DOS_DATE, crc, csize, usize,
                       len(name), len(extra)) + name + extra


class Writer:
    def __init__(self, path):
        self.f = open(path, "wb")
        self.central = []
        self.manifest = []

    def pos(self):
        return self.f.tell()

    def add_central(self, name, method, flags, crc, csize, usize, offset):
        # Only the values that do not fit go to the ZIP64 field, in its order.
        fields = []
        c32, u32, o32 = csize, usize, offset
        if usize >= FFFF32:
            fields.append(usize)
            u32 = FFFF32
        if csize >= FFFF32:
            fields.append(csize)
            c32 = FFFF32
        if offset >= FFFF32:
            fields.append(offset)
            o32 = FFFF32
        extra = zip64_extra(*fields) if fields else b""
        version = 45 if fields else 20
        self.central.append(struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, version, 3, version, flags, method,
                                        DOS_TIME, DOS_DATE, crc, c32, u32, len(name), len(extra), 0, 0, 0,
                                        0o100644 << 16, o32) + name + extra)
        self.manifest.append("%s %d %08x" % (name.decode(), usize, crc))

    def small(self, name, data, method=0):
        name = name.encode()
        offset = self.pos()
        crc = zlib.crc32(data)
        body = data
        if method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            body = c.compress(data) + c.flush()
        extra = zip64_extra(len(data), len(body)) if offset >= FFFF32 else b""
        sizes = (FFFF32, FFFF32) if extra else (len(body), len(data))
        self.f.write(local_header(name, method, 0, crc, sizes[0], sizes[1], extra))
        self.f.write(body)
        self.add_central(name, method, 0, crc, len(body), len(data), offset)

    def stored_zeros(self, name, size):
        name = name.encode()
        offset = self.pos()
        crc = zero_crc(size)
        extra = zip64_extra(size, size)
        self.f.write(local_header(name, 0, 0, crc, FFFF32, FFFF32, extra))
        self.f.seek(size, os.SEEK_CUR)  # a hole: the zeros are never written
        self.add_central(name, 0, 0, crc, size, size, offset)

    def deflated_zeros_streamed(self, name, size):
        name = name.encode()
        offset = self.pos()
        self.f.write(local_header(name, 8, 0x0008, 0, FFFF32, FFFF32, zip64_extra(0, 0)))
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        crc = 0
        packed = 0
        left = size
        while left:
            n = min(left, CHUNK)
            piece = ZEROS[:n] if n < CHUNK else ZEROS
            crc = zlib.crc32(piece, crc)
            out = c.compress(piece)
            packed += len(out)
            self.f.write(out)
            left -= n
        out = c.flush()
        packed += len(out)
        self.f.write(out)
        self.f.write(struct.pack("<IIQQ", 0x08074B50, crc, packed, size))
        self.add_central(name, 8, 0x0008, crc, packed, size, offset)

    def finish(self, path_txt):
        start = self.pos()
        for h in self.central:
            self.f.write(h)
        size = self.pos() - start
        count = len(self.central)
        z64 = self.pos()
        self.f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, size, start))
        self.f.write(struct.pack("<IIQI", 0x07064B50, 0, z64, 1))
        self.f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                                 min(size, FFFF32), min(start, FFFF32), 0))
        self.f.close()
        with open(path_txt, "w") as t:
            t.write("\n".join(self.manifest) + "\n")


def big_deflate(out):
    w = Writer(os.path.join(out, "big-deflate.zip"))
    w.deflated_zeros_streamed("zeros.bin", (4 << 30) + (512 << 20))
    w.small("after.txt", b"the entry after the big one\n", 8)
    w.finish(os.path.join(out, "big-deflate.txt"))


def big_stored(out):
    w = Writer(os.path.join(out, "big-stored.zip"))
    w.stored_zeros("first.bin", (4 << 30) + (256 << 20))
    w.stored_zeros("second.bin", 768 << 20)
    w.small("past5g/one.txt", b"one, past 5 GiB\n")
    w.small("past5g/two.bin", os.urandom(100000))
    w.small("past5g/three.txt", b"three " * 1000, 8)
    w.finish(os.path.join(out, "big-stored.txt"))


def many(out):
    w = Writer(os.path.join(out, "many.zip"))
    for i in range(70000):
        data = ("entry %d\n" % i).encode() * (1 + i % 7)
        w.small("d%02d/f%05d.txt" % (i // 1000, i), data, 8 if i % 2 else 0)
    w.finish(os.path.join(out, "many.txt"))


MAKERS = {"big-deflate": big_deflate, "big-stored": big_stored, "many": many}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:] or list(MAKERS):
        MAKERS[name](out)


if __name__ == "__main__":
    main()
