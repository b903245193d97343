#!/usr/bin/env python3
"""Draws the navigation tree's seven 20x20 images as PNG files beside this script.

Standard library only: each picture is a list of filled shapes, sampled 4x4 per pixel for smooth
edges. Run it again after changing a picture; the PNG files are kept in the repository.
"""
import math
import os
import struct
import zlib

SIZE = 20
SUB = 4


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def line(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def shaded_ball(cx, cy, r, dark, light):
    """A ball lit from the upper left: the colour depends on the distance from the highlight."""
    def paint(x, y):
        if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
            return None
        d = math.hypot(x - (cx - r * 0.35), y - (cy - r * 0.35)) / (r * 1.4)
        d = min(1.0, d)
        return tuple(int(light[i] + (dark[i] - light[i]) * d) for i in range(3)) + (255,)
    return paint


def solid(shape, colour):
    rgba = colour + (255,) if len(colour) == 3 else colour
    return lambda x, y: rgba if shape(x, y) else None


def star_points(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        r = r_out if i % 2 == 0 else r_in
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


GREY_DARK, GREY_LIGHT = (96, 96, 96), (225, 225, 225)

PICTURES = {
    # 0: a grey ball (leaf)
    "leaf": [shaded_ball(10, 10, 5.5, GREY_DARK, GREY_LIGHT)],
    # 1: a star (selected leaf)
    "leaf_selected": [
        solid(polygon(star_points(10, 10.5, 8.5, 3.6)), (200, 130, 0)),
        solid(polygon(star_points(10, 10.5, 7.0, 2.8)), (255, 205, 40)),
    ],
    # 2: a book with a pencil
    "loans": [
        solid(rect(2, 4, 13, 17), (30, 80, 160)),
        solid(rect(4, 5, 12, 15.5), (245, 245, 235)),
        solid(rect(2, 4, 3.5, 17), (20, 55, 120)),
        solid(line(6, 8, 10, 8, 0.9), (120, 120, 120)),
        solid(line(6, 10.5, 10, 10.5, 0.9), (120, 120, 120)),
        solid(line(9, 17, 17, 4, 3.2), (235, 170, 30)),
        solid(line(16, 5.5, 17.6, 3, 3.2), (230, 120, 140)),
        solid(polygon([(7.6, 19.2), (8.0, 15.6), (10.6, 17.2)]), (240, 215, 170)),
        solid(circle(7.9, 18.7, 0.8), (40, 40, 40)),
    ],
    # 3: a reader in a graduation cap
    "readers": [
        solid(polygon([(3, 19.5), (4.5, 14), (15.5, 14), (17, 19.5)]), (50, 90, 150)),
        solid(circle(10, 10, 4.2), (245, 205, 165)),
        solid(polygon([(1.5, 5.5), (10, 2), (18.5, 5.5), (10, 9)]), (30, 30, 30)),
        solid(rect(5.5, 6, 14.5, 8), (30, 30, 30)),
        solid(line(17, 5.8, 17, 10.5, 0.9), (220, 180, 20)),
        solid(circle(17, 11, 1.1), (220, 180, 20)),
    ],
    # 4: a bar chart
    "rankings": [
        solid(rect(3, 11, 6, 17), (60, 150, 60)),
        solid(rect(8, 6, 11, 17), (220, 140, 30)),
        solid(rect(13, 2.5, 16, 17), (200, 50, 50)),
        solid(line(1.5, 18, 18.5, 18, 1.2), (70, 70, 70)),
        solid(line(1.5, 2, 1.5, 18, 1.2), (70, 70, 70)),
    ],
    # 5: a cube, a ball and a pyramid
    "queries": [
        solid(polygon([(1.5, 10), (5, 8.5), (8.5, 10), (5, 11.5)]), (150, 190, 240)),
        solid(polygon([(1.5, 10), (5, 11.5), (5, 17.5), (1.5, 16)]), (60, 110, 190)),
        solid(polygon([(5, 11.5), (8.5, 10), (8.5, 16), (5, 17.5)]), (90, 140, 215)),
        shaded_ball(14.5, 14, 3.8, (170, 30, 30), (255, 170, 160)),
        solid(polygon([(10, 2), (6.5, 9), (10.5, 10)]), (200, 170, 40)),
        solid(polygon([(10, 2), (10.5, 10), (14, 8.2)]), (240, 210, 80)),
    ],
    # 6: a monitor with a gear wheel
    "settings": [
        solid(rect(1.5, 2.5, 15.5, 13), (60, 60, 70)),
        solid(rect(3, 4, 14, 11.5), (120, 180, 230)),
        solid(rect(7, 13, 10, 15.5), (90, 90, 100)),
        solid(rect(4.5, 15.5, 12.5, 16.8), (90, 90, 100)),
        solid(lambda x, y: (x - 14.5) ** 2 + (y - 14.5) ** 2 <= 5.2 ** 2
              and (math.cos(8 * math.atan2(y - 14.5, x - 14.5)) > -0.2
                   or (x - 14.5) ** 2 + (y - 14.5) ** 2 <= 4.0 ** 2), (110, 110, 110)),
        solid(circle(14.5, 14.5, 1.6), (255, 255, 255, 0)),
    ],
}

NAMES = ["leaf", "leaf_selected", "loans", "readers", "rankings", "queries", "settings"]


def render(shapes):
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    colour = None
                    for shape in shapes:
                        c = shape(x, y)
                        if c is not None:
                            colour = c
                    if colour is not None:
                        a = colour[3] / 255.0
                        for i in range(3):
                            acc[i] += colour[i] * a
                        acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if acc[3] > 0:
                rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for index, name in enumerate(NAMES):
        write_png(os.path.join(here, "navigation", "%d_%s.png" % (index, name)), render(PICTURES[name]))


if __name__ == "__main__":
    main()
