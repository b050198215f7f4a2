#!/usr/bin/env python3
"""Draws the busy indicator's animation frames (client/app/resources/progress).

Eight frames of twelve dots on a circle; the bright head of the trail moves
one and a half dots per frame. The background is pure black, which the
indicator makes transparent. Run once; the PNG files are committed.
"""
import math
import os
import struct
import zlib

SIZE = 64
FRAMES = 8
DOTS = 12
OUT = os.path.join(os.path.dirname(__file__), "..", "client", "app", "resources", "progress")


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def frame(n):
    pixels = [[0] * (SIZE * 3) for _ in range(SIZE)]
    centre = (SIZE - 1) / 2
    radius = SIZE * 0.36
    dot = SIZE * 0.085
    head = n * DOTS / FRAMES
    for d in range(DOTS):
        angle = 2 * math.pi * d / DOTS - math.pi / 2
        cx = centre + radius * math.cos(angle)
        cy = centre + radius * math.sin(angle)
        age = (head - d) % DOTS
        level = max(0.18, 1.0 - age / DOTS)
        colour = (int(40 * level) + 10, int(150 * level) + 30, int(235 * level) + 20)
        for y in range(int(cy - dot - 1), int(cy + dot + 2)):
            for x in range(int(cx - dot - 1), int(cx + dot + 2)):
                dist = math.hypot(x - cx, y - cy)
                if 0 <= x < SIZE and 0 <= y < SIZE and dist <= dot:
                    pixels[y][x * 3:x * 3 + 3] = colour
    return pixels


os.makedirs(OUT, exist_ok=True)
for n in range(FRAMES):
    png(os.path.join(OUT, "frame%d.png" % (n + 1)), frame(n))
