#!/usr/bin/env python3
"""Draws the program icon app_icon.ico: a surface-green disc with a brand-green ring and shield.

Six images (16, 24, 32, 48, 64 and 256 pixels), the largest stored as PNG and the others as
32-bit bitmaps, as Windows expects. Only the standard library is used; the .ico is committed, so
this script runs only when the picture changes:  python3 make_app_icon.py app_icon.ico
"""

import struct
import sys
import zlib

SURFACE_GREEN = (0x16, 0x35, 0x2A)
BRAND_GREEN = (0x52, 0xB7, 0x88)
DEEP_GREEN = (0x2D, 0x6A, 0x4F)
SIZES = (16, 24, 32, 48, 64, 256)
SUBSAMPLES = 4

# The shield in unit coordinates: a flat top with rounded shoulders, narrowing to a point.
SHIELD = [(0.50, 0.20), (0.60, 0.25), (0.72, 0.27), (0.72, 0.47), (0.69, 0.58), (0.63, 0.68),
          (0.56, 0.75), (0.50, 0.80), (0.44, 0.75), (0.37, 0.68), (0.31, 0.58), (0.28, 0.47),
          (0.28, 0.27), (0.40, 0.25)]


def inside_polygon(x, y, polygon):
    inside = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def colour_at(x, y):
    """The colour of one sample point, or None outside the disc."""
    distance = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
    if distance > 0.48:
        return None
    if distance > 0.43:
        return BRAND_GREEN
    if inside_polygon(x, y, SHIELD):
        return BRAND_GREEN
    if distance > 0.40:
        return DEEP_GREEN
    return SURFACE_GREEN


def render(size):
    """Rows of (r, g, b, a) from top to bottom, with SUBSAMPLES x SUBSAMPLES anti-aliasing."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    colour = colour_at((px + (sx + 0.5) / SUBSAMPLES) / size,
                                       (py + (sy + 0.5) / SUBSAMPLES) / size)
                    if colour:
                        r, g, b, covered = r + colour[0], g + colour[1], b + colour[2], covered + 1
            if covered:
                alpha = round(255 * covered / SUBSAMPLES ** 2)
                row.append((r // covered, g // covered, b // covered, alpha))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bitmap(size, rows):
    """A 32-bit DIB as an icon stores it: bottom-up BGRA rows, double height, then an AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def main(path):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        side = size if size < 256 else 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as out:
        out.write(directory + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "app_icon.ico")
