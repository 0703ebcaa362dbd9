#!/usr/bin/env python3
"""Draws the application icon and writes icons/<size>.png.

The design: a dark rounded square holding an amber ring (the "O") and a
downward arrow into a tray, for installing. Pure standard library: shapes
are tested per sample and supersampled for smooth edges.
Run from this folder: ./make_icon.py
"""
import math
import struct
import zlib

BG = (21, 23, 28)
RING = (242, 163, 58)
ARROW = (236, 238, 242)


def inside_rounded_square(x, y, r):
    # x, y in [0, 1]; corner radius r
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    if not inside_rounded_square(x, y, 0.2):
        return None
    d = math.hypot(x - 0.5, y - 0.5)
    if 0.27 <= d <= 0.36:
        return RING
    # Arrow: a shaft and a head pointing down, above a short tray line.
    if abs(x - 0.5) <= 0.035 and 0.33 <= y <= 0.52:
        return ARROW
    if 0.50 <= y <= 0.62 and abs(x - 0.5) <= (0.62 - y) * 1.1:
        return ARROW
    if 0.655 <= y <= 0.69 and abs(x - 0.5) <= 0.13:
        return ARROW
    return BG


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (samples * samples)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    for size in (32, 128, 256):
        with open(f"icons/{size}x{size}.png", "wb") as f:
            f.write(png(size, render(size)))
