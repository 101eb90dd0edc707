#!/usr/bin/env python3
"""Draws the module's own pictures into resources/ (run once; the output is committed).

    tools/make_artwork.py [output-dir]

PNG 141 soap bubble, 142 soft disc mask, 143 hard disc mask, 145 tiling water caustics;
BITMAP 113 and 140, the 640 x 480 grey-palette transition masks. Everything is computed here
from formulas and a fixed seed, so a rerun gives the same bytes. Standard library only.
"""

import math
import os
import random
import struct
import sys
import zlib


# ---------------------------------------------------------------------------------------------
# Writers


def write_png_rgba(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples, 8 bits each."""

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    prev = bytes(width * 4)
    for row in pixels:
        line = bytes(v for px in row for v in px)
        raw += choose_filter(line, prev)
        prev = line
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def choose_filter(line, prev, bpp=4):
    """Returns the filtered row (type byte first) with the smallest sum of absolute values."""
    best = None
    for ftype in range(5):
        out = bytearray([ftype])
        for i, x in enumerate(line):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ftype]
            out.append((x - pred) & 0xFF)
        cost = sum(v if v < 128 else 256 - v for v in out[1:])
        if best is None or cost < best[0]:
            best = (cost, out)
    return best[1]


def write_bmp_grey8(path, width, height, values):
    """values: list of rows (top row first) of 0..255; written bottom-up with a grey palette."""
    row_bytes = (width + 3) & ~3
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    bits = bytearray()
    for row in reversed(values):
        bits += bytes(row) + bytes(row_bytes - width)
    offset = 14 + 40 + len(palette)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(bits), 2835, 2835, 256, 256)
    with open(path, "wb") as f:
        f.write(file_header + info + palette + bits)


# ---------------------------------------------------------------------------------------------
# Helpers


def clamp(x, lo=0.0, hi=1.0):
    return lo if x < lo else hi if x > hi else x


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def to8(x):
    return int(clamp(x, 0.0, 255.0) + 0.5)


def srgb_encode(c):
    c = clamp(c)
    return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1.0 / 2.4) - 0.055


# Bubble geometry shared by 141, 142 and 143: a 200 x 200 square with the disc centred.
SIDE = 200
CENTRE = 100.0
RADIUS = 97.0


def disc_coords(i, j):
    """Normalised position of the centre of pixel (i, j): (x, y, r) with r = 1 on the rim."""
    x = (i + 0.5 - CENTRE) / RADIUS
    y = (j + 0.5 - CENTRE) / RADIUS
    return x, y, math.hypot(x, y)


def edge_coverage(r_pixels, softness):
    """Share of the pixel inside the disc for an edge `softness` pixels wide."""
    return clamp((RADIUS - r_pixels) / softness + 0.5)


# ---------------------------------------------------------------------------------------------
# Thin-film interference (the colours of a soap film)

# Multi-lobe Gaussian fit of the CIE 1931 2-degree colour-matching functions.
def cie_xyz(lam):
    def g(x, mu, s1, s2):
        t = (x - mu) / (s1 if x < mu else s2)
        return math.exp(-0.5 * t * t)

    x = 1.056 * g(lam, 599.8, 37.9, 31.0) + 0.362 * g(lam, 442.0, 16.0, 26.7) - 0.065 * g(lam, 501.1, 20.4, 26.2)
    y = 0.821 * g(lam, 568.8, 46.9, 40.5) + 0.286 * g(lam, 530.9, 16.3, 31.1)
    z = 1.217 * g(lam, 437.0, 11.8, 36.0) + 0.681 * g(lam, 459.0, 26.0, 13.8)
    return x, y, z


WAVELENGTHS = [400.0 + 10.0 * k for k in range(31)]
CMF = [cie_xyz(l) for l in WAVELENGTHS]
Y_WHITE = sum(c[1] for c in CMF)


def film_colour(thickness_nm, cos_inside):
    """Linear sRGB colour reflected by a soap film of the given thickness, white light."""
    n = 1.33
    X = Y = Z = 0.0
    for lam, (cx, cy, cz) in zip(WAVELENGTHS, CMF):
        # Reflections off the two faces differ by the optical path plus half a wave.
        phase = 2.0 * math.pi * 2.0 * n * thickness_nm * cos_inside / lam
        refl = math.sin(0.5 * phase) ** 2
        X += refl * cx
        Y += refl * cy
        Z += refl * cz
    X, Y, Z = X / Y_WHITE, Y / Y_WHITE, Z / Y_WHITE
    r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z
    g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z
    b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z
    return r, g, b


def draw_bubble():
    rows = []
    for j in range(SIDE):
        row = []
        for i in range(SIDE):
            x, y, r = disc_coords(i, j)
            rc = min(r, 0.999)  # outside pixels take the rim's colour so that resizing leaves no fringe
            nz = math.sqrt(1.0 - rc * rc)
            ang = math.atan2(y, x)
            # Film drains downwards: thin on top, thick below, stirred by slow swirls.
            thickness = (380.0 + 260.0 * (y + 1.0)
                         + 70.0 * math.sin(3.0 * ang + 5.0 * rc)
                         + 45.0 * math.sin(5.0 * ang - 7.0 * rc + 1.3)
                         + 35.0 * math.cos(9.0 * x * y + 2.0 * x))
            cos_inside = math.sqrt(1.0 - (rc / 1.33) ** 2)
            fr, fg, fb = film_colour(thickness, cos_inside)
            # Lift the film colours towards pastel and keep them bright.
            m = max(fr, fg, fb, 1e-6)
            fr, fg, fb = (0.25 + 0.75 * clamp(c / m) for c in (fr, fg, fb))
            # Fresnel: a thin film reflects little face-on and much at grazing angles.
            rim = (1.0 - nz) ** 2.2
            body_alpha = 14.0 + 200.0 * rim
            # A soft window-shaped highlight upper left, a faint counter-reflection lower right.
            hx, hy = (x + 0.36) / 0.26, (y + 0.40) / 0.19
            c, s = math.cos(-0.6), math.sin(-0.6)
            hx, hy = hx * c - hy * s, hx * s + hy * c
            highlight = math.exp(-(hx * hx + hy * hy) ** 1.3)
            core = math.exp(-(((x + 0.40) / 0.07) ** 2 + ((y + 0.43) / 0.05) ** 2))
            crescent = math.exp(-((r - 0.80) / 0.06) ** 2) * smoothstep(0.2, 0.85, (x + y) / math.sqrt(2.0))
            light = clamp(0.85 * highlight + 0.5 * core + 0.35 * crescent)
            alpha = body_alpha + (239.0 - body_alpha) * light
            red, green, blue = (c + (1.0 - c) * light for c in (fr, fg, fb))
            alpha *= edge_coverage(r * RADIUS, 1.2)
            row.append((to8(255.0 * srgb_encode(red)), to8(255.0 * srgb_encode(green)),
                        to8(255.0 * srgb_encode(blue)), min(239, to8(alpha))))
        rows.append(row)
    return rows


def draw_soft_disc():
    rows = []
    for j in range(SIDE):
        row = []
        for i in range(SIDE):
            _, _, r = disc_coords(i, j)
            a = 255.0 * (1.0 - smoothstep(0.25, 1.0, r)) * edge_coverage(r * RADIUS, 1.2)
            row.append((255, 255, 255, to8(a)))
        rows.append(row)
    return rows


def draw_hard_disc():
    rows = []
    for j in range(SIDE):
        row = []
        for i in range(SIDE):
            _, _, r = disc_coords(i, j)
            row.append((255, 255, 255, to8(255.0 * edge_coverage(r * RADIUS, 1.5))))
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------------
# Water caustics: the bright net of light that waves focus on a pool floor. Built from the
# borders of a Voronoi diagram on a torus, so the tile repeats without a seam.


def torus_voronoi_edges(u, v, points):
    f1 = f2 = 9.0
    for px, py in points:
        dx = abs(u - px)
        dy = abs(v - py)
        dx = min(dx, 1.0 - dx)
        dy = min(dy, 1.0 - dy)
        d = math.sqrt(dx * dx + dy * dy)
        if d < f1:
            f1, f2 = d, f1
        elif d < f2:
            f2 = d
    return f2 - f1


def draw_caustics(size=64):
    rng = random.Random(145)
    layer1 = [(rng.random(), rng.random()) for _ in range(11)]
    layer2 = [(rng.random(), rng.random()) for _ in range(23)]
    raw = []
    for j in range(size):
        for i in range(size):
            # Supersample 3 x 3 so the thin lines stay smooth.
            acc = 0.0
            for sj in range(3):
                for si in range(3):
                    u = (i + (si + 0.5) / 3.0) / size
                    v = (j + (sj + 0.5) / 3.0) / size
                    # Whole-number frequencies keep the warp periodic over the tile.
                    wu = u + 0.035 * math.sin(2.0 * math.pi * (2.0 * v + u)) + 0.02 * math.sin(2.0 * math.pi * 3.0 * v)
                    wv = v + 0.035 * math.sin(2.0 * math.pi * (2.0 * u - v)) + 0.02 * math.cos(2.0 * math.pi * 3.0 * u)
                    e1 = torus_voronoi_edges(wu % 1.0, wv % 1.0, layer1)
                    e2 = torus_voronoi_edges((wu + 0.37) % 1.0, (wv + 0.11) % 1.0, layer2)
                    acc += math.exp(-(e1 / 0.035) ** 2) + 0.55 * math.exp(-(e2 / 0.025) ** 2)
            raw.append(acc / 9.0)
    lo, hi = min(raw), max(raw)
    deep = (22.0, 92.0, 178.0)
    bright = (168.0, 232.0, 255.0)
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            t = (raw[j * size + i] - lo) / (hi - lo)
            t = t ** 0.8
            colour = tuple(to8(d + (b - d) * t) for d, b in zip(deep, bright))
            row.append(colour + (to8(47.0 + 69.0 * t),))
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------------
# Transition masks: the incoming clip shows first where the mask is dark.

MASK_W, MASK_H = 640, 480


def draw_mask_113():
    """Darkest a little below the centre, brightening outwards, brightest in the bottom corners."""
    cx, cy = 320.0, 275.0
    values = []
    field = []
    for j in range(MASK_H):
        row = []
        for i in range(MASK_W):
            dx = (i + 0.5 - cx) / 320.0
            dy = (j + 0.5 - cy)
            # Squeeze distances below the spot so the bottom corners are reached last.
            dy = dy / 205.0 if dy >= 0 else dy / 300.0
            ang = math.atan2(dy, dx)
            # A hint of a rounded square, symmetric left to right.
            d = math.hypot(dx, dy) * (1.0 + 0.045 * math.cos(4.0 * ang))
            row.append(d)
        field.append(row)
    lo = min(min(r) for r in field)
    hi = max(max(r) for r in field)
    for row in field:
        values.append([to8(5.0 + 241.0 * ((d - lo) / (hi - lo)) ** 0.85) for d in row])
    return values


def draw_mask_140():
    """A fan that opens from twelve o'clock both ways round and closes at six, its edge bent
    into a swirl. Continuous everywhere, so scaling the mask leaves no seam."""
    cx, cy = 320.0, 240.0
    field = []
    for j in range(MASK_H):
        row = []
        for i in range(MASK_W):
            dx = i + 0.5 - cx
            dy = j + 0.5 - cy
            r = math.hypot(dx, dy) / 400.0
            # Angle away from twelve o'clock, 0 (up) .. 1 (down), the same on both sides.
            t = abs(math.atan2(dx, -dy)) / math.pi
            t = t + 0.18 * math.sin(math.pi * t) * (r - 0.5)
            row.append(clamp(t))
        field.append(row)
    return [[to8(4.0 + 247.0 * t) for t in row] for row in field]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    write_png_rgba(os.path.join(out, "bubble_141.png"), SIDE, SIDE, draw_bubble())
    write_png_rgba(os.path.join(out, "bubble_mask_soft_142.png"), SIDE, SIDE, draw_soft_disc())
    write_png_rgba(os.path.join(out, "bubble_mask_hard_143.png"), SIDE, SIDE, draw_hard_disc())
    write_png_rgba(os.path.join(out, "water_caustics_145.png"), 64, 64, draw_caustics())
    write_bmp_grey8(os.path.join(out, "transition_mask_113.bmp"), MASK_W, MASK_H, draw_mask_113())
    write_bmp_grey8(os.path.join(out, "transition_mask_140.bmp"), MASK_W, MASK_H, draw_mask_140())


if __name__ == "__main__":
    main()
