#!/usr/bin/env python3
"""Draws the program's icon, a round violet badge with a white "M" on a
transparent background, and writes every size the build uses:

  dist/mkn.png                96 x 96, shown by the rail and the start page
  icons/32x32.png             32 x 32
  icons/128x128.png           128 x 128
  icons/128x128@2x.png        256 x 256
  icons/icon.ico              16, 24, 32, 48, 64, 128 and 256, each stored as PNG
  icons/icon.icns             16 to 512 (and the @2x variants), each stored as PNG

Only the standard library is used. Run from anywhere:
  python3 tools/icons/make_icons.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

TOP_LEFT = (0xA7, 0x8B, 0xFA)      # light violet
BOTTOM_RIGHT = (0x5B, 0x21, 0xB6)  # deep violet


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.hypot(qx, qy)


# The letter as one round-capped stroke through five points, in units of the
# badge radius, y downwards.
M_POINTS = [(-0.44, 0.40), (-0.44, -0.36), (0.0, 0.14), (0.44, -0.36), (0.44, 0.40)]
M_HALF_WIDTH = 0.105
BADGE = 0.94   # badge radius as a share of half the picture
RING = 0.82    # a faint lighter ring inside the rim


def coverage(signed_distance_px):
    return max(0.0, min(1.0, 0.5 - signed_distance_px))


def render(size):
    half = size / 2.0
    radius = half * BADGE
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            px, py = x + 0.5 - half, y + 0.5 - half
            r = math.hypot(px, py)
            a_badge = coverage(r - radius)
            if a_badge <= 0.0:
                row += b"\0\0\0\0"
                continue
            t = ((px + py) / (2 * radius) + 1) / 2  # 0 at the top left, 1 at the bottom right
            t = max(0.0, min(1.0, t))
            col = [TOP_LEFT[i] + (BOTTOM_RIGHT[i] - TOP_LEFT[i]) * t for i in range(3)]
            # Faint ring, one pixel wide at any size (at least).
            ring_w = max(0.6, size / 96.0)
            a_ring = 0.22 * coverage(abs(r - radius * RING) - ring_w / 2)
            col = [c + (255 - c) * a_ring for c in col]
            ux, uy = px / radius, py / radius
            d = min(seg_dist(ux, uy, *M_POINTS[i], *M_POINTS[i + 1]) for i in range(len(M_POINTS) - 1))
            a_m = coverage((d - M_HALF_WIDTH) * radius)
            col = [c + (255 - c) * a_m for c in col]
            row += bytes([int(round(c)) for c in col] + [int(round(255 * a_badge))])
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        best = None
        for ft in range(5):
            f = bytearray()
            for i, v in enumerate(row):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ft]
                f.append((v - pred) & 0xFF)
            score = sum(v if v < 128 else 256 - v for v in f)
            if best is None or score < best[0]:
                best = (score, ft, f)
        out.append(best[1])
        out += best[2]
        prev = row
    return bytes(out)


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(filter_rows(rows), 9))
            + chunk(b"IEND", b""))


def ico(pngs):
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, data = b"", b""
    for size, blob in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(blob)) + blob for kind, blob in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(rel, blob):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(blob)
    print(f"{rel}: {len(blob)} bytes")


def main():
    cache = {}

    def picture(size):
        if size not in cache:
            cache[size] = png(render(size))
        return cache[size]

    write("dist/mkn.png", picture(96))
    write("icons/32x32.png", picture(32))
    write("icons/128x128.png", picture(128))
    write("icons/128x128@2x.png", picture(256))
    write("icons/icon.ico", ico([(s, picture(s)) for s in (16, 24, 32, 48, 64, 128, 256)]))
    write("icons/icon.icns", icns([
        (b"icp4", picture(16)), (b"icp5", picture(32)), (b"icp6", picture(64)),
        (b"ic07", picture(128)), (b"ic08", picture(256)), (b"ic09", picture(512)),
        (b"ic11", picture(32)), (b"ic12", picture(64)), (b"ic13", picture(256)), (b"ic14", picture(512)),
    ]))


if __name__ == "__main__":
    main()
