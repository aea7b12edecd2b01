#!/usr/bin/env python3
"""Draws the launcher's icon, a candle with a glimmering flame on a night-blue
tile, and writes it as a Windows .ico with 16, 24, 32, 48 and 256 pixel
images (the small ones as 32-bit bitmaps, the large one as PNG, as Windows
expects). Only the standard library: every pixel is the average of 4x4 samples
of the shapes below, in a 0..1 square with y pointing down.

usage: make-icon.py OUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4


def rounded_square(x, y, radius):
    """Inside the tile: a square with rounded corners."""
    dx = max(radius - x, 0, x - (1 - radius))
    dy = max(radius - y, 0, y - (1 - radius))
    return dx * dx + dy * dy <= radius * radius


def flame(x, y):
    """A teardrop: a circle below, drawn out to a point above."""
    cx, cy, r = 0.5, 0.40, 0.11
    if y >= cy:
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    top = 0.12
    if y < top:
        return False
    # The half-width narrows from r at the circle's middle to 0 at the tip.
    t = (cy - y) / (cy - top)
    half = r * math.cos(t * math.pi / 2) ** 1.3
    return abs(x - cx) <= half


def flame_core(x, y):
    cx, cy, r = 0.5, 0.43, 0.05
    if y >= cy:
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    top = 0.27
    if y < top:
        return False
    t = (cy - y) / (cy - top)
    return abs(x - cx) <= r * math.cos(t * math.pi / 2)


def candle(x, y):
    return 0.37 <= x <= 0.63 and 0.56 <= y <= 0.88


def wick(x, y):
    return 0.485 <= x <= 0.515 and 0.50 <= y <= 0.57


def colour(x, y):
    """RGBA of one sample."""
    if not rounded_square(x, y, 0.18):
        return (0, 0, 0, 0)
    if flame_core(x, y):
        return (255, 250, 215, 255)
    if flame(x, y):
        return (255, 176, 40, 255)
    if wick(x, y):
        return (40, 30, 25, 255)
    if candle(x, y):
        # Lit from the flame: lighter towards the top.
        shade = 1.0 - 0.25 * (y - 0.56) / 0.32
        return (int(245 * shade), int(232 * shade), int(200 * shade), 255)
    # Night blue, with a warm glow around the flame.
    glow = max(0.0, 1.0 - math.hypot(x - 0.5, y - 0.38) / 0.42)
    glow = glow * glow
    base = (22, 36, 74)
    warm = (210, 140, 50)
    return tuple(int(b + (w - b) * glow * 0.6) for b, w in zip(base, warm)) + (255,)


def render(size):
    """Rows of RGBA pixels, top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    # Colours weighted by coverage, so that edges do not darken.
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3]:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bitmap(rows):
    """A 32-bit icon bitmap: header of twice the height, BGRA bottom-up, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = b"".join(
        bytes(
            sum(0x80 >> bit for bit in range(8) if byte * 8 + bit < size and row[byte * 8 + bit][3] == 0)
            for byte in range(mask_row)
        )
        for row in reversed(rows)
    )
    return header + pixels + mask


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    images = [(size, png(render(size)) if size >= 256 else bitmap(render(size))) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
