#!/usr/bin/env python3
"""Writes the starting inputs of the file fuzzers: small .cur files of every image kind the
parser reads, PNG files of each colour type, plain and interlaced, and BMP files of each kind
the keeper reads from another program's clipboard.

usage: make_seeds.py CURSOR_DIR PNG_DIR [BMP_DIR]
"""
import os
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, color_type, depth, pixel, interlaced=False, palette=None):
    """pixel(x, y) gives the sample bytes of one pixel (depth 8 or 16)."""
    def scan(xs, y):
        return b"\0" + b"".join(pixel(x, y) for x in xs)
    raw = b""
    if interlaced:
        for x0, y0, dx, dy in ADAM7:
            xs = range(x0, width, dx)
            if not xs:
                continue
            raw += b"".join(scan(xs, y) for y in range(y0, height, dy))
    else:
        raw = b"".join(scan(range(width), y) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, int(interlaced)))
    if palette:
        out += chunk(b"PLTE", palette)
    out += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    return out


def dib(width, height, bits, rows, top_down=False, palette=b"", compression=0, masks=b"", header=40):
    """rows: the stored rows' pixel bytes, top row first."""
    stride = ((width * bits + 31) // 32) * 4
    body = b"".join(r.ljust(stride, b"\0") for r in (rows if top_down else rows[::-1]))
    mask = bytes(((width + 31) // 32) * 4 * height)
    h = -2 * height if top_down else 2 * height
    head = struct.pack("<IiiHHIIiiII", header, width, h, 1, bits, compression, 0, 0, 0,
                       len(palette) // 4, 0)
    if header > 40:
        head += (masks if compression == 3 else b"").ljust(header - 40, b"\0")
        masks = b""
    return head + masks + palette + body + mask


def cur(image, size, hot=(1, 1)):
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, hot[0], hot[1], len(image), 22)
    return struct.pack("<HHH", 0, 2, 1) + entry + image


def main():
    cursors, pngs = sys.argv[1], sys.argv[2]
    os.makedirs(cursors, exist_ok=True)
    os.makedirs(pngs, exist_ok=True)
    n = 8
    grey = b"".join(bytes((i * 17, i * 17, i * 17, 0)) for i in range(16))
    seeds = {
        "bgra32.cur": cur(dib(n, n, 32, [b"".join(bytes((x * 30, y * 30, 200, 128)) for x in range(n))
                                         for y in range(n)]), n),
        "mono.cur": cur(dib(n, n, 1, [bytes((0xA5,)) for _ in range(n)], palette=b"\0\0\0\0\xff\xff\xff\0"), n),
        "four.cur": cur(dib(n, n, 4, [bytes((0x12, 0x34, 0x56, 0x78)) for _ in range(n)], palette=grey), n),
        "eight.cur": cur(dib(3, 3, 8, [bytes((0, 1, 2))] * 3, palette=grey[:12]), 3),
        "rgb24_top_down.cur": cur(dib(3, 2, 24, [bytes(range(9)), bytes(range(9, 18))], top_down=True), 3),
        "rgb565.cur": cur(dib(2, 2, 16, [b"\x1f\xf8\xe0\x07"] * 2, compression=3,
                              masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)), 2),
        "bitfields_v4.cur": cur(dib(2, 1, 32, [b"\xff\x30\x20\x10\x80\x00\x00\xff"], compression=3, header=108,
                                    masks=struct.pack("<IIII", 0xFF000000, 0xFF0000, 0xFF00, 0xFF)), 2),
        "png_entry.cur": cur(png(4, 4, 6, 8, lambda x, y: bytes((x * 60, y * 60, 9, 255)), interlaced=True), 4),
    }
    for name, data in seeds.items():
        with open(os.path.join(cursors, name), "wb") as f:
            f.write(data)
    images = {
        "rgb.png": png(5, 3, 2, 8, lambda x, y: bytes((x * 50, y * 80, 7))),
        "rgba_interlaced.png": png(13, 9, 6, 8, lambda x, y: bytes((x * 19, y * 28, x ^ y, 40 + x)), True),
        "grey16.png": png(3, 3, 0, 16, lambda x, y: struct.pack(">H", x * 9000 + y)),
        "grey_alpha.png": png(3, 2, 4, 8, lambda x, y: bytes((x * 90, y * 100))),
        "palette.png": png(4, 2, 3, 8, lambda x, y: bytes((x % 3,)), palette=b"\xff\0\0\0\xff\0\0\0\xff"),
        # A chunk that claims 1.2 GB in a file of a few dozen bytes: refused before it is allocated.
        "huge_chunk.png": png(4, 2, 2, 8, lambda x, y: b"\0\0\0")[:33] + struct.pack(">I", 0x4D4D0009) + b"sCALm\0" + b"1\0" + b"1",
    }
    for name, data in images.items():
        with open(os.path.join(pngs, name), "wb") as f:
            f.write(data)
    if len(sys.argv) > 3:
        bmps = sys.argv[3]
        os.makedirs(bmps, exist_ok=True)
        for name, data in bmp_seeds().items():
            with open(os.path.join(bmps, name), "wb") as f:
                f.write(data)
    return 0


def bmp_seeds():
    """A file header before a DIB: 24 bits bottom-up, 32 bits top-down, 32 bits with masks
    after the header and inside a longer one."""
    def bmp(image, masks_size=0):
        head = 40 if len(image) < 40 else struct.unpack("<I", image[:4])[0]
        offset = 14 + head + masks_size
        return b"BM" + struct.pack("<IHHI", 14 + len(image), 0, 0, offset) + image

    def body(width, height, bits, top_down=False, compression=0, masks=b"", header=40):
        stride = ((width * bits + 31) // 32) * 4
        rows = [b"".join(bytes((x * 40 % 256, y * 70 % 256, (x + y) * 20 % 256, 255)[:bits // 8])
                         for x in range(width)).ljust(stride, b"\0") for y in range(height)]
        h = -height if top_down else height
        head = struct.pack("<IiiHHIIiiII", header, width, h, 1, bits, compression, 0, 0, 0, 0, 0)
        if header > 40:
            head += masks.ljust(header - 40, b"\0")
            masks = b""
        return head + masks + b"".join(rows if top_down else rows[::-1])
    return {
        "rgb24.bmp": bmp(body(5, 3, 24)),
        "bgrx32_top_down.bmp": bmp(body(4, 2, 32, top_down=True)),
        "bitfields.bmp": bmp(body(3, 3, 32, compression=3, masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)), 12),
        "bitfields_v5.bmp": bmp(body(2, 2, 32, compression=3, header=124,
                                     masks=struct.pack("<IIII", 0xFF00, 0xFF0000, 0xFF000000, 0xFF))),
    }


if __name__ == "__main__":
    sys.exit(main())
