#!/usr/bin/env python3
"""Writes a Windows .cur file: one 32x32 image at 32 bits per pixel, a solid square of one colour
with a one-pixel black frame, hot spot at the centre. Used by the end-to-end tests to prove that a
cursor file given on the command line becomes the pointer.

usage: make_cursor.py OUT.cur [RRGGBB] [SIZE]
"""
import struct
import sys


def cursor_bytes(rgb: int, size: int = 32) -> bytes:
    r, g, b = (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF
    pixels = bytearray()
    for y in range(size):          # bottom-up rows, as in every DIB
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            pixels += bytes((0, 0, 0, 255)) if edge else bytes((b, g, r, 255))
    mask_row = ((size + 31) // 32) * 4
    and_mask = bytes(mask_row * size)  # all opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(and_mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + and_mask
    hot = size // 2
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, hot, hot, len(image), 6 + 16)
    return directory + entry + image


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    rgb = int(sys.argv[2], 16) if len(sys.argv) > 2 else 0x00C000
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    with open(sys.argv[1], "wb") as out:
        out.write(cursor_bytes(rgb, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
