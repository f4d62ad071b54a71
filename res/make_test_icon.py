#!/usr/bin/env python3
"""Writes res/test_icon.ico: the stand-in program icon used until icons/icon.ico
exists. Seven square 32-bit images (16 to 256 pixels), each stored as PNG: a
blue disc with a white bar on a transparent background."""
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def png(size):
    rows = []
    c = (size - 1) / 2.0
    r = size * 0.45
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d > r:
                row += bytes([0, 0, 0, 0])
            elif abs(y - c) < size * 0.08 and abs(x - c) < size * 0.25:
                row += bytes([255, 255, 255, 255])
            else:
                row += bytes([0x20, 0x60, 0xD0, 255])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def main(out):
    images = [png(s) for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/test_icon.ico")
