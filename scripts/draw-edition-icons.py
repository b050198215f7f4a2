#!/usr/bin/env python3
"""Draws the window icons of the three editions (client/app/resources/icons).

Each icon is a case folder in the edition's colour with a white medical
cross on its front, and one, two or three white dots in its lower right
corner for the personal, department and hospital edition; colour and dots
tell the editions apart at a glance. Each is drawn at 32, 64 and 256 pixels
(4 x 4 samples per pixel for smooth edges). Run once; the PNG files are
committed.
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "client", "app", "resources", "icons")
SIZES = (32, 64, 256)
SAMPLES = 4
EDITIONS = {
    "personal": ((0x2E, 0x7B, 0xD6), 1),
    "department": ((0x23, 0x9B, 0x5A), 2),
    "hospital": ((0x7A, 0x4F, 0xC2), 3),
}
WHITE = (255, 255, 255)


def png(path, size, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(colour, factor):
    return tuple(min(255, int(c * factor)) for c in colour)


def colour_at(x, y, colour, dots):
    """The colour of the point (x, y) of the unit square, or None outside."""
    # The front of the folder sits over its back and tab.
    if rounded(x, y, 0.06, 0.26, 0.94, 0.90, 0.06):
        cross = (0.42 <= x <= 0.58 and 0.40 <= y <= 0.80) or (0.30 <= x <= 0.70 and 0.52 <= y <= 0.68)
        if cross:
            return WHITE
        for d in range(dots):
            cx, cy = 0.84 - d * 0.075, 0.83
            if (x - cx) ** 2 + (y - cy) ** 2 <= 0.028 ** 2:
                return WHITE
        return colour
    if rounded(x, y, 0.06, 0.16, 0.94, 0.40, 0.05) or rounded(x, y, 0.06, 0.10, 0.42, 0.24, 0.05):
        return shade(colour, 0.72)
    return None


def draw(size, colour, dots):
    rgba = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size,
                                  colour, dots)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            i = (py * size + px) * 4
            if a:
                rgba[i:i + 4] = bytes((r // a, g // a, b // a, a * 255 // (SAMPLES * SAMPLES)))
    return rgba


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (colour, dots) in EDITIONS.items():
        for size in SIZES:
            png(os.path.join(OUT, f"{name}-{size}.png"), size, draw(size, colour, dots))


if __name__ == "__main__":
    main()
