#!/usr/bin/env python3
"""Draws the window's cat picture (src/app/window/cat.png): a 200x200 8-bit RGB PNG.

Pure Python + zlib: every pixel is the average of a few sub-pixel samples of a scene made of
simple shapes, painted back to front.

    python3 scripts/make-cat-picture.py [output.png]
"""

import math
import os
import struct
import sys
import zlib

SIZE = 200
SAMPLES = 4  # per axis, so each pixel averages 16 samples and the edges come out smooth

NIGHT_CENTRE = (18, 26, 120)
NIGHT_EDGE = (0, 0, 0)
MOON = (250, 238, 190)
STAR = (220, 225, 255)
FUR = (108, 112, 128)
FUR_DARK = (62, 64, 78)
FUR_LIGHT = (196, 198, 210)
EAR_INSIDE = (232, 150, 170)
EYE = (150, 220, 60)
PUPIL = (10, 10, 14)
GLINT = (255, 255, 255)
NOSE = (236, 120, 150)
LINE = (30, 30, 38)
WHISKER = (236, 236, 244)


# --- shapes: each returns True when the point (x, y) lies inside ---------------------------

def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d1, d2, d3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        negative = d1 < 0 or d2 < 0 or d3 < 0
        positive = d1 > 0 or d2 > 0 or d3 > 0
        return not (negative and positive)
    return inside


def segment(a, b, width):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= (width / 2) ** 2
    return inside


def arc(cx, cy, r, start_deg, end_deg, width):
    """A stroke along a circle; angles in degrees, 0 = right, 90 = down (screen coordinates)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > width / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start_deg <= angle <= end_deg
    return inside


def both_sides(shape):
    """The shape as drawn on the left half of the picture, plus its mirror image on the right."""
    return lambda x, y: shape(x, y) or shape(SIZE - x, y)


def crescent(cx, cy, r, bite_dx, bite_dy):
    whole, bite = ellipse(cx, cy, r, r), ellipse(cx + bite_dx, cy + bite_dy, r, r)
    return lambda x, y: whole(x, y) and not bite(x, y)


# --- the scene, back to front --------------------------------------------------------------

def night(x, y):
    """A dark blue glow behind the cat, fading to the window's black at the corners."""
    t = min(1.0, math.hypot(x - 100, y - 90) / 135)
    return tuple(round(c + (e - c) * t) for c, e in zip(NIGHT_CENTRE, NIGHT_EDGE))


def build_layers():
    layers = []

    def add(colour, *shapes):
        for shape in shapes:
            layers.append((shape, colour))

    add(MOON, crescent(166, 32, 16, -7, -4))
    for sx, sy in ((22, 20), (48, 42), (130, 14), (186, 80), (14, 92), (100, 10)):
        add(STAR, segment((sx - 3, sy), (sx + 3, sy), 1.2), segment((sx, sy - 3), (sx, sy + 3), 1.2))

    # tail curling up on the right, drawn before the body so the body covers its root
    add(FUR_DARK, arc(168, 160, 26, 200, 360, 11))
    add(FUR_DARK, ellipse(194, 160, 5.5, 5.5))

    add(FUR, ellipse(100, 192, 64, 46))                                   # body
    add(FUR_LIGHT, ellipse(100, 200, 30, 30))                             # chest
    add(FUR_DARK, both_sides(segment((76, 170), (70, 184), 5)))           # body stripes
    add(FUR_DARK, both_sides(segment((70, 186), (66, 198), 5)))

    add(FUR, both_sides(triangle((42, 88), (48, 22), (92, 56))))          # ears
    add(EAR_INSIDE, both_sides(triangle((52, 74), (55, 36), (80, 57))))
    add(FUR, ellipse(100, 100, 62, 52))                                   # head
    add(FUR_DARK, segment((100, 52), (100, 68), 6),                       # forehead stripes
        both_sides(segment((86, 54), (89, 67), 5)))
    add(FUR_DARK, both_sides(segment((40, 98), (52, 100), 4)))            # cheek stripes
    add(FUR_DARK, both_sides(segment((42, 110), (53, 109), 4)))

    add(FUR_LIGHT, both_sides(ellipse(86, 126, 19, 15)))                  # muzzle
    add(FUR_LIGHT, ellipse(100, 136, 14, 10))

    add(EYE, both_sides(ellipse(76, 96, 12, 14)))                         # eyes
    add(PUPIL, both_sides(ellipse(76, 97, 3.5, 11)))
    add(GLINT, both_sides(ellipse(80, 90, 2.6, 2.6)))
    add(LINE, both_sides(arc(76, 96, 13, 0, 360, 1.6)))

    add(NOSE, triangle((91, 114), (109, 114), (100, 123)))                # nose and mouth
    add(LINE, segment((100, 123), (100, 129), 1.8))
    add(LINE, arc(93, 128, 7, 10, 150, 1.8), arc(107, 128, 7, 30, 170, 1.8))

    for left_end, right_end in (((16, 112), (70, 122)), ((14, 126), (70, 127)), ((20, 142), (70, 132))):
        add(WHISKER, both_sides(segment(left_end, right_end, 1.5)))
    return layers


def colour_at(layers, x, y):
    colour = night(x, y)
    for shape, shape_colour in layers:
        if shape(x, y):
            colour = shape_colour
    return colour


def render(layers):
    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    count = SAMPLES * SAMPLES
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type 0 (none) for every scan line
        for px in range(SIZE):
            r = g = b = 0
            for oy in offsets:
                for ox in offsets:
                    cr, cg, cb = colour_at(layers, px + ox, py + oy)
                    r += cr
                    g += cg
                    b += cb
            row += bytes((round(r / count), round(g / count), round(b / count)))
        rows.append(bytes(row))
    return b"".join(rows)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, pixels):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit truecolour, no alpha
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", header))
        out.write(png_chunk(b"IDAT", zlib.compress(pixels, 9)))
        out.write(png_chunk(b"IEND", b""))


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "window", "cat.png")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    write_png(path, render(build_layers()))


if __name__ == "__main__":
    main()
