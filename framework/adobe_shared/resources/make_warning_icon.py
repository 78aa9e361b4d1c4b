#!/usr/bin/env python3
"""Draws the warning icon of the parameter panel's analyse row: an amber triangle with a dark
outline and an exclamation mark, 18 x 16 pixels, anti-aliased, straight alpha, as an 8-bit RGBA
PNG. Standard library only; the same bytes on every run.

    python3 make_warning_icon.py [OUTPUT]      (default: warning.png beside this script)
"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 18, 16
SAMPLES = 8  # per pixel and axis

AMBER = (242, 176, 24)
OUTLINE = (96, 64, 0)
MARK = (32, 24, 8)

# The triangle's corners, in pixels (y down), and the outline's width.
TOP = (9.0, 0.75)
LEFT = (0.75, 15.25)
RIGHT = (17.25, 15.25)
OUTLINE_WIDTH = 1.1


def edge(a, b, p):
    """Signed distance of p from the line a-b (positive on the triangle's inner side)."""
    (ax, ay), (bx, by), (px, py) = a, b, p
    nx, ny = by - ay, ax - bx
    length = (nx * nx + ny * ny) ** 0.5
    return ((px - ax) * nx + (py - ay) * ny) / length


def inside_triangle(p):
    """The least distance to the three sides (negative outside)."""
    return min(edge(TOP, LEFT, p), edge(LEFT, RIGHT, p), edge(RIGHT, TOP, p))


def in_mark(x, y):
    """The exclamation mark: a bar narrowing downwards and a dot."""
    if 5.0 <= y <= 10.6:
        half = 1.15 - (y - 5.0) * 0.09
        return abs(x - 9.0) <= half
    return (x - 9.0) ** 2 + (y - 12.7) ** 2 <= 1.15 ** 2


def pixel(px, py):
    cover = [0.0, 0.0, 0.0]  # amber, outline, mark
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            d = inside_triangle((x, y))
            if d < 0:
                continue
            if d < OUTLINE_WIDTH:
                cover[1] += 1
            elif in_mark(x, y):
                cover[2] += 1
            else:
                cover[0] += 1
    total = sum(cover)
    if total == 0:
        return (0, 0, 0, 0)
    colours = (AMBER, OUTLINE, MARK)
    rgb = [round(sum(cover[k] * colours[k][c] for k in range(3)) / total) for c in range(3)]
    alpha = round(255 * total / (SAMPLES * SAMPLES))
    return (*rgb, alpha)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "warning.png")
    rows = [[pixel(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main()
