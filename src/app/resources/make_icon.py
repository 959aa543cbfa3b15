#!/usr/bin/env python3
"""Draws the window icon of Kestrane Toolkit and writes it as a PNG, or as a
Windows icon file holding that PNG when the name ends in .ico.

The icon is a capture unit seen from the front (a rounded body with a lens)
over a teal tile, with a small amber arrow for "download into the unit".
Pure Python (zlib + struct), 4x4 supersampling for smooth edges.

    python3 make_icon.py [OUTPUT.png|OUTPUT.ico] [SIZE]
"""
import math
import struct
import sys
import zlib

TILE = (18, 96, 110)
TILE_EDGE = (10, 60, 70)
BODY = (236, 240, 241)
LENS_RING = (40, 48, 56)
LENS_GLASS = (70, 150, 200)
GLINT = (230, 245, 255)
ARROW = (245, 170, 40)


def rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arrow(x, y):
    # A down arrow in the lower right corner: shaft and head.
    if 0.70 <= x <= 0.80 and 0.56 <= y <= 0.78:
        return True
    return y >= 0.74 and y <= 0.92 and abs(x - 0.75) <= (0.92 - y) * 0.9


def colour_at(x, y):
    """Colour of the point (x, y) in the unit square, or None when outside."""
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.18):
        return None
    colour = TILE if rounded_rect(x, y, 0.07, 0.07, 0.93, 0.93, 0.15) else TILE_EDGE
    if rounded_rect(x, y, 0.14, 0.26, 0.74, 0.74, 0.08):
        colour = BODY
    if circle(x, y, 0.44, 0.50, 0.19):
        colour = LENS_RING
    if circle(x, y, 0.44, 0.50, 0.13):
        colour = LENS_GLASS
    if circle(x, y, 0.40, 0.45, 0.04):
        colour = GLINT
    if arrow(x, y):
        colour = ARROW
    return colour


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            n = samples * samples
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


def ico_bytes(png, size):
    # One image; Windows reads a PNG inside an icon file from Vista on.
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + png


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "kestrane-icon.png"
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    data = png_bytes(render(size))
    if out.endswith(".ico"):
        data = ico_bytes(data, size)
    with open(out, "wb") as f:
        f.write(data)
