#!/usr/bin/env python3
"""Draws the program icon (a pen writing on a screen) and writes it as a Windows .ico file.

Standard library only. The output is deterministic, so the committed quorvane.ico can be checked
against a fresh run. Usage: make_icon.py [--check] [ICON] (default: quorvane.ico next to this folder); with --check
it writes nothing and fails when ICON differs from what the generator draws.
"""

import math
import os
import struct
import sys

# Image list of icon group 128, in file order: (size in pixels, bits per pixel).
IMAGES = [(16, 8), (24, 8), (32, 8), (48, 8),
          (16, 32), (24, 32), (32, 32), (48, 32), (64, 32), (72, 32), (96, 32), (128, 32)]

BEZEL = (43, 47, 54)
SCREEN_TOP = (214, 234, 255)
SCREEN_BOTTOM = (150, 196, 242)
STAND = (88, 94, 104)
INK = (222, 32, 40)
PEN_BODY = (250, 186, 20)
PEN_EDGE = (150, 96, 0)
PEN_WOOD = (236, 204, 160)
PEN_LEAD = (30, 30, 30)
PEN_CAP = (214, 60, 70)


# ---- shapes on the unit square, y downwards ----

def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def seg_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def polyline(points, half_width):
    segs = list(zip(points, points[1:]))
    x0 = min(p[0] for p in points) - half_width
    x1 = max(p[0] for p in points) + half_width
    y0 = min(p[1] for p in points) - half_width
    y1 = max(p[1] for p in points) + half_width

    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        return any(seg_distance(x, y, a[0], a[1], b[0], b[1]) <= half_width for a, b in segs)
    return inside


def polygon(points):
    x0 = min(p[0] for p in points)
    x1 = max(p[0] for p in points)
    y0 = min(p[1] for p in points)
    y1 = max(p[1] for p in points)

    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        # Even-odd rule.
        result = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                result = not result
        return result
    return inside


def wave(x0, x1, y_mid, amplitude, steps):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        pts.append((x0 + (x1 - x0) * t, y_mid - amplitude * math.sin(t * 2.6 * math.pi)))
    return pts


def pen_shapes(tip, direction, length, half_width):
    """The pen as polygons from its point backwards along the unit vector `direction`."""
    dx, dy = direction
    nx, ny = -dy, dx

    def at(t, s):
        return (tip[0] + dx * t + nx * s, tip[1] + dy * t + ny * s)

    cone = 0.16 * length
    lead = 0.06 * length
    cap = 0.82 * length
    edge = half_width * 1.25
    return [
        (polygon([at(cone, -edge), at(length, -edge), at(length, edge), at(cone, edge)]),
         PEN_EDGE),
        (polygon([at(cone, -half_width), at(cap, -half_width), at(cap, half_width),
                  at(cone, half_width)]), PEN_BODY),
        (polygon([at(cap, -half_width), at(length - 0.02, -half_width),
                  at(length - 0.02, half_width), at(cap, half_width)]), PEN_CAP),
        (polygon([at(0, 0), at(cone, -edge), at(cone, edge)]), PEN_WOOD),
        (polygon([at(0, 0), at(lead, -edge * lead / cone), at(lead, edge * lead / cone)]),
         PEN_LEAD),
    ]


def layers(size):
    """Shapes from bottom to top; each is (inside(x, y), colour or colour function of y)."""
    # Small sizes get thicker lines so that the stroke stays visible.
    ink = max(0.045, 0.9 / size)
    tip = (0.60, 0.47)
    direction = (0.62, -0.785)
    norm = math.hypot(*direction)
    direction = (direction[0] / norm, direction[1] / norm)

    def screen_colour(y):
        t = min(max((y - 0.16) / 0.52, 0.0), 1.0)
        return tuple(round(a + (b - a) * t) for a, b in zip(SCREEN_TOP, SCREEN_BOTTOM))

    shapes = [
        (rounded_rect(0.42, 0.70, 0.58, 0.86, 0.0), STAND),
        (rounded_rect(0.26, 0.84, 0.74, 0.92, 0.03), STAND),
        (rounded_rect(0.04, 0.10, 0.96, 0.76, 0.08), BEZEL),
        (rounded_rect(0.10, 0.16, 0.90, 0.70, 0.02), screen_colour),
        (polyline(wave(0.17, tip[0], 0.50, 0.11, 24), ink), INK),
    ]
    shapes += pen_shapes(tip, direction, 0.58, max(0.065, 1.1 / size))
    return shapes


def render(size):
    """RGBA rows, top row first, anti-aliased by supersampling."""
    sub = 8 if size <= 32 else 4
    shapes = layers(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(sub):
                y = (py + (sy + 0.5) / sub) / size
                for sx in range(sub):
                    x = (px + (sx + 0.5) / sub) / size
                    for inside, colour in reversed(shapes):
                        if inside(x, y):
                            c = colour(y) if callable(colour) else colour
                            acc[0] += c[0]
                            acc[1] += c[1]
                            acc[2] += c[2]
                            covered += 1
                            break
            if covered:
                row.append((round(acc[0] / covered), round(acc[1] / covered),
                            round(acc[2] / covered), round(255 * covered / (sub * sub))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


# ---- 8-bit palette by median cut ----

def median_cut(colours, count):
    boxes = [sorted(set(colours))]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b)
                                     for i in range(3)) if len(b) > 1 else -1)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        axis = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(round(sum(c[i] for c in b) / len(b)) for i in range(3)) for b in boxes]


def nearest(palette, colour, cache):
    if colour not in cache:
        cache[colour] = min(range(len(palette)),
                            key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))
    return cache[colour]


# ---- ICO encoding ----

def and_mask(rows):
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def dib_header(size, bpp, image_bytes, colours_used):
    return struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, image_bytes, 0, 0,
                       colours_used, 0)


def encode_32(rows):
    size = len(rows)
    xor = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask = and_mask(rows)
    return dib_header(size, 32, len(xor) + len(mask), 0) + bytes(xor) + mask


def encode_8(rows, palette):
    size = len(rows)
    stride = ((size + 3) // 4) * 4
    cache = {}
    xor = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (r, g, b, a) in enumerate(row):
            # Index 0 is black: transparent pixels show the screen through the mask.
            line[x] = 0 if a < 128 else nearest(palette, (r, g, b), cache)
        xor += line
    mask = and_mask(rows)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return dib_header(size, 8, len(xor) + len(mask), 256) + table + bytes(xor) + mask


def build_ico():
    rendered = {size: render(size) for size in sorted({s for s, _ in IMAGES})}
    opaque = [px[:3] for size, bpp in IMAGES if bpp == 8
              for row in rendered[size] for px in row if px[3] >= 128]
    palette = [(0, 0, 0)] + median_cut(opaque, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))

    blobs = [encode_8(rendered[s], palette) if bpp == 8 else encode_32(rendered[s])
             for s, bpp in IMAGES]
    out = bytearray(struct.pack('<HHH', 0, 1, len(IMAGES)))
    offset = 6 + 16 * len(IMAGES)
    for (size, bpp), blob in zip(IMAGES, blobs):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    return bytes(out)


def main(argv):
    args = argv[1:]
    check = '--check' in args
    args = [a for a in args if a != '--check']
    here = os.path.dirname(os.path.abspath(__file__))
    target = args[0] if args else os.path.join(here, '..', 'quorvane.ico')
    data = build_ico()
    if check:
        with open(target, 'rb') as f:
            if f.read() != data:
                print(f'{target} is not what make_icon.py draws; run it to regenerate the icon',
                      file=sys.stderr)
                return 1
        return 0
    with open(target, 'wb') as f:
        f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
