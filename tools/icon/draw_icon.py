#!/usr/bin/env python3
"""Draws the application icon (a QR code crossed by a scan line on a blue tile) at 32, 128 and
256 pixels into app/desktop/icons/, and the 32-pixel one as RGBA bytes for the compiled-in window icon.
Run by hand after changing the drawing; the outputs are committed. Standard library only."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "app", "desktop", "icons")
WINDOW_ICON = os.path.join(HERE, "..", "..", "app", "startup", "window_icon_rgba.inc")

# The drawing lives on a 256-unit square. The code is 11 x 11 modules of 16 units from 40,
# so at 32 and 128 pixels every module edge falls on a pixel edge.
GRID_AT, MODULE, MODULES = 40, 16, 11
TILE_INSET, TILE_RADIUS = 8, 48
TOP, BOTTOM = (0x1a, 0x84, 0xe6), (0x00, 0x4c, 0x99)  # the tile's gradient
WHITE = (0xff, 0xff, 0xff)
LINE = (0x34, 0xc7, 0x59)  # the scan line
LINE_Y, LINE_HALF = 128, 7

# Modules outside the three finder squares, as rows of the 11 x 11 grid ("#" is set).
DATA = [
    "...........",
    "...........",
    "...........",
    "...........",
    "...........",
    "#.#.#.#.#..",
    "......##.#.",
    "......#.###",
    "......##..#",
    "......#.#.#",
    "......###.#",
]


def finder(col, row):
    """A 5 x 5 finder square: a ring of one module around a one-module gap and a centre."""
    for ox, oy in ((0, 0), (6, 0), (0, 6)):
        c, r = col - ox, row - oy
        if 0 <= c < 5 and 0 <= r < 5:
            return c in (0, 4) or r in (0, 4) or (c == 2 and r == 2)
    return False


def module_set(col, row):
    return finder(col, row) or DATA[row][col] == "#"


def in_tile(x, y):
    lo, hi = TILE_INSET, 256 - TILE_INSET
    if not (lo <= x < hi and lo <= y < hi):
        return False
    cx = min(max(x, lo + TILE_RADIUS), hi - TILE_RADIUS)
    cy = min(max(y, lo + TILE_RADIUS), hi - TILE_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= TILE_RADIUS ** 2


def colour_at(x, y):
    """(r, g, b, a) of the drawing at a point, a in 0..1."""
    if not in_tile(x, y):
        return (0, 0, 0, 0.0)
    t = (y - TILE_INSET) / (256 - 2 * TILE_INSET)
    colour = tuple(a + (b - a) * t for a, b in zip(TOP, BOTTOM))
    col, row = int((x - GRID_AT) // MODULE), int((y - GRID_AT) // MODULE)
    if 0 <= col < MODULES and 0 <= row < MODULES and module_set(col, row):
        colour = WHITE
    if abs(y - LINE_Y) < LINE_HALF and GRID_AT - 16 <= x < GRID_AT + MODULES * MODULE + 16:
        colour = tuple(c * 0.15 + l * 0.85 for c, l in zip(colour, LINE))
    return colour + (1.0,)


def render(size, samples):
    """Rows of RGBA bytes; each pixel averages samples x samples points (straight alpha)."""
    unit = 256 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = colour_at((px + (sx + 0.5) / samples) * unit, (py + (sy + 0.5) / samples) * unit)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def cpp_bytes(rows):
    data = b"".join(rows)
    lines = [", ".join("0x%02x" % b for b in data[i:i + 16]) + "," for i in range(0, len(data), 16)]
    return ("// The 32 x 32 window icon as RGBA bytes, rows top to bottom; drawn by tools/icon/draw_icon.py\n"
            "// (the same picture as app/desktop/icons/32x32.png). Included inside an array initialiser.\n" +
            "\n".join(lines) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    for size, name in ((32, "32x32.png"), (128, "128x128.png"), (256, "128x128@2x.png")):
        rows = render(size, 8 if size == 32 else 4)
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png(size, rows))
        if size == 32:
            with open(WINDOW_ICON, "w") as f:
                f.write(cpp_bytes(rows))


if __name__ == "__main__":
    main()
