#!/usr/bin/env python3
"""Draws the product icon and writes every form the build uses.

The mark: a rounded ink-teal square, a pale moon, a dark island rising from
the bottom and a deer's head with antlers standing on it. Each pixel is
supersampled from the shapes below (coordinates in [0, 1], y down).

Writes, relative to the repository root:
  icons/16x16.png, icons/32x32.png, icons/128x128.png, icons/128x128@2x.png,
  icons/icon.ico (PNG images of 16, 20, 24, 32, 40, 48, 64, 128, 256 px),
  src/window_icon_data.inc (the 16 px image as RGBA bytes, top row first).

Python 3 standard library only: python3 tools/icons/draw_icons.py
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

BG_TOP = (0x3A, 0x8F, 0x7D)
BG_BOTTOM = (0x22, 0x62, 0x57)
ISLAND = (0x15, 0x3B, 0x34)
MOON = (0xF3, 0xE6, 0xC2)
DEER = (0xF6, 0xF3, 0xEC)

MOON_CENTER, MOON_RADIUS = (0.735, 0.255), 0.105
# The head: a round cone from the brow down to the muzzle, with two ears.
BROW, BROW_RADIUS = (0.43, 0.605), 0.07
MUZZLE, MUZZLE_RADIUS = (0.43, 0.735), 0.036
EARS = [((0.37, 0.6), (0.295, 0.565)), ((0.49, 0.6), (0.565, 0.565))]
ANTLERS = [
    # left beam and its tines
    ((0.405, 0.58), (0.315, 0.45)),
    ((0.315, 0.45), (0.255, 0.25)),
    ((0.315, 0.45), (0.19, 0.385)),
    ((0.28, 0.335), (0.355, 0.225)),
    # right beam and its tines
    ((0.455, 0.58), (0.545, 0.45)),
    ((0.545, 0.45), (0.575, 0.255)),
    ((0.545, 0.45), (0.665, 0.43)),
]


def rounded_rect_inside(x, y, inset, radius):
    lo, hi = inset + radius, 1.0 - inset - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius and inset <= x <= 1 - inset and inset <= y <= 1 - inset


def island_top(x):
    # A low hill peaking under the deer, with a gentle second rise at right.
    return 0.86 - 0.17 * math.exp(-((x - 0.42) / 0.2) ** 2) - 0.05 * math.exp(-((x - 0.82) / 0.12) ** 2)


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = min(1.0, max(0.0, t))
    cx, cy = ax + t * vx, ay + t * vy
    return math.hypot(px - cx, py - cy)


def in_round_cone(px, py, a, ra, b, rb):
    """Inside the hull of two circles (radius interpolated along the axis)."""
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = min(1.0, max(0.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy)) <= ra + (rb - ra) * t


def color_at(x, y, size):
    """The straight RGBA colour of the point (x, y) of an icon of `size` px."""
    inset = 0.0 if size <= 24 else 0.03
    if not rounded_rect_inside(x, y, inset, 0.22 - inset):
        return (0, 0, 0, 0)
    # Thin strokes stay at least about 1.3 px wide at the small sizes.
    half_stroke = max(0.028, 0.75 / size)
    if in_round_cone(x, y, BROW, max(BROW_RADIUS, 1.2 / size), MUZZLE, max(MUZZLE_RADIUS, 0.7 / size)):
        return DEER + (255,)
    for a, b in EARS:
        if segment_distance(x, y, a, b) <= max(0.026, 0.6 / size):
            return DEER + (255,)
    for a, b in ANTLERS:
        if segment_distance(x, y, a, b) <= half_stroke:
            return DEER + (255,)
    if y >= island_top(x):
        return ISLAND + (255,)
    if math.hypot(x - MOON_CENTER[0], y - MOON_CENTER[1]) <= MOON_RADIUS:
        return MOON + (255,)
    t = y
    return tuple(round(BG_TOP[i] + (BG_BOTTOM[i] - BG_TOP[i]) * t) for i in range(3)) + (255,)


def render(size):
    """The icon at `size` px as straight RGBA bytes, top row first."""
    n = 6 if size <= 64 else 3
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = color_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (n * n)
            if acc[3] == 0:
                out += b"\0\0\0\0"
                continue
            out += bytes(min(255, round(acc[i] / acc[3])) for i in range(3))
            out.append(min(255, round(alpha)))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """One icon group of PNG images: [(size, png bytes)]."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def write(rel, data):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"wrote {rel} ({len(data)} bytes)")


def main():
    sizes = [16, 20, 24, 32, 40, 48, 64, 128, 256]
    pixels = {s: render(s) for s in sizes}
    pngs = {s: png(s, pixels[s]) for s in sizes}
    write("icons/16x16.png", pngs[16])
    write("icons/32x32.png", pngs[32])
    write("icons/128x128.png", pngs[128])
    write("icons/128x128@2x.png", pngs[256])
    write("icons/icon.ico", ico([(s, pngs[s]) for s in sizes]))
    icon16 = pixels[16]
    assert len(icon16) == 1024
    lines = ["// The 16 x 16 application icon: RGBA, not premultiplied, top row first.",
             "// Written by tools/icons/draw_icons.py; do not edit."]
    for start in range(0, len(icon16), 16):  # four pixels a line
        lines.append(" ".join(f"0x{b:02x}," for b in icon16[start:start + 16]))
    write("src/window_icon_data.inc", ("\n".join(lines) + "\n").encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
