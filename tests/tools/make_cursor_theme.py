#!/usr/bin/env python3
"""Writes an X cursor theme whose standard arrow (left_ptr) is unlike the core one: a blue arrow
with a white edge, in two sizes, hot spot near its tip. The end-to-end rows run under it
(XCURSOR_PATH=DIR, XCURSOR_THEME=NAME) as on a desktop with a cursor theme installed.

usage: make_cursor_theme.py DIR [NAME]
"""
import os
import struct
import sys

IMAGE = 0xFFFD0002
FILL, EDGE = 0xFF2050C0, 0xFFFFFFFF


def arrow(size):
    """(xhot, yhot, pixels) of an arrow whose tip is at the hot spot: a right-angled wedge that
    narrows from its tip down the left, white around a blue inside."""
    tip = max(1, size // 8)
    length = size * 3 // 4

    def inside(x, y):
        dy = y - tip
        return 0 <= dy < length and 0 <= x - tip <= dy * 2 // 3

    pixels = []
    for y in range(size):
        for x in range(size):
            if not inside(x, y):
                pixels.append(0)
            elif all(inside(x + dx, y + dy) for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1))):
                pixels.append(FILL)
            else:
                pixels.append(EDGE)
    return tip, tip, pixels


def xcursor_bytes(sizes):
    """An Xcursor file: its header, a table of contents and one image chunk per size."""
    chunks = []
    for size in sizes:
        xhot, yhot, pixels = arrow(size)
        chunks.append((size, struct.pack("<9I", 36, IMAGE, size, 1, size, size, xhot, yhot, 0) +
                       struct.pack(f"<{len(pixels)}I", *pixels)))
    position = 16 + 12 * len(chunks)
    toc = b""
    for size, chunk in chunks:
        toc += struct.pack("<3I", IMAGE, size, position)
        position += len(chunk)
    return b"Xcur" + struct.pack("<3I", 16, 0x10000, len(chunks)) + toc + b"".join(c for _, c in chunks)


def write_theme(folder, name="qv-test-arrow"):
    cursors = os.path.join(folder, name, "cursors")
    os.makedirs(cursors, exist_ok=True)
    with open(os.path.join(folder, name, "index.theme"), "w") as f:
        f.write(f"[Icon Theme]\nName={name}\n")
    with open(os.path.join(cursors, "left_ptr"), "wb") as f:
        f.write(xcursor_bytes((24, 48)))
    return name


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    print(write_theme(*sys.argv[1:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
