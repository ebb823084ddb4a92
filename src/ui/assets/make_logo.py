#!/usr/bin/env python3
"""Draws the in-app logo logo.png: a deep-green disc shading into the surface green, a brand-green
shield and a lightning stroke in the dark text colour of brand-green buttons.

256 by 256 pixels with 4 x 4 anti-aliasing; AppLogo clips it to a circle and scales it. Only the
standard library is used; the PNG is committed, so this runs only when the picture changes:
python3 make_logo.py logo.png
"""

import struct
import sys
import zlib

SIZE = 256
SUBSAMPLES = 4
BRAND_GREEN = (0x52, 0xB7, 0x88)
DEEP_GREEN = (0x2D, 0x6A, 0x4F)
SURFACE_GREEN = (0x16, 0x35, 0x2A)
ON_BRAND = (0x06, 0x20, 0x16)

SHIELD = [(0.50, 0.17), (0.62, 0.23), (0.76, 0.25), (0.76, 0.47), (0.73, 0.60), (0.66, 0.71),
          (0.58, 0.79), (0.50, 0.85), (0.42, 0.79), (0.34, 0.71), (0.27, 0.60), (0.24, 0.47),
          (0.24, 0.25), (0.38, 0.23)]
BOLT = [(0.55, 0.28), (0.38, 0.54), (0.49, 0.54), (0.45, 0.74), (0.63, 0.46), (0.52, 0.46),
        (0.57, 0.28)]


def inside_polygon(x, y, polygon):
    inside = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def mix(a, b, t):
    return tuple(round(a[k] + (b[k] - a[k]) * t) for k in range(3))


def colour_at(x, y):
    if inside_polygon(x, y, BOLT):
        return ON_BRAND
    if inside_polygon(x, y, SHIELD):
        return BRAND_GREEN
    distance = ((x - 0.5) ** 2 + (y - 0.42) ** 2) ** 0.5
    return mix(DEEP_GREEN, SURFACE_GREEN, min(1.0, distance / 0.62))


def render():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            r = g = b = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    colour = colour_at((px + (sx + 0.5) / SUBSAMPLES) / SIZE,
                                       (py + (sy + 0.5) / SUBSAMPLES) / SIZE)
                    r, g, b = r + colour[0], g + colour[1], b + colour[2]
            n = SUBSAMPLES ** 2
            row.append((r // n, g // n, b // n))
        rows.append(row)
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "logo.png", "wb") as out:
        out.write(png(render()))
