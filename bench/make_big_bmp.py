#!/usr/bin/env python3
"""Writes a big valid BMP file and, beside it, its own top-left 500 x 500 saved alone in the same
kind of file, for the start-up benchmark's big-file table.

Usage: make_big_bmp.py KIND BIG_FOLDER CROP_FOLDER

Each folder gets a vemora.bmp. The picture varies in both directions, so the cut shows in it, and
its top-left part is the same in both files. The 24-bit pictures of the largest sides would take
almost 13 GB; their rows outside the top-left part are left as holes, which read as zeros.
"""

import os
import struct
import sys

CROP = 500

# Name: (header size, width, height, bits per pixel); a negative height stores rows top row first.
KINDS = {
    "8000x8000-8bit": (40, 8000, 8000, 8),
    "20000x20000-1bit": (40, 20000, 20000, 1),
    "65535x65535-1bit": (40, 65535, 65535, 1),
    "65535x65535-24bit": (40, 65535, 65535, 24),
    "65535x-65535-24bit": (40, 65535, -65535, 24),
    "core-65535x65535-24bit": (12, 65535, 65535, 24),
}


def header(size, width, height, bits, table_bytes, pixel_bytes):
    if size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 2835, 2835, 0, 0)
    off_bits = 14 + len(info) + table_bytes
    return b"BM" + struct.pack("<IHHI", (off_bits + pixel_bytes) & 0xFFFFFFFF, 0, 0,
                               off_bits) + info


def table(size, bits):
    if bits == 8:
        # Never black, so the first picture always has a colour to find on the screen.
        entries = [(64 + i * 3 // 4,) * 3 for i in range(256)]
    elif bits == 1:
        entries = [(40, 40, 40), (220, 220, 220)]
    else:
        return b""
    pad = b"" if size == 12 else b"\0"
    return b"".join(bytes(entry) + pad for entry in entries)


TILE = 1024


def row(width, bits, y):
    """Stored bytes of picture row y (counted from the top), without fill: its first 1024 pixels
    repeated across the width, so that writing a 65535-wide row stays quick."""
    tile = tile_of(min(width, TILE), bits, y)
    used = (width * bits + 7) // 8
    return (tile * (used // len(tile) + 1))[:used]


def tile_of(width, bits, y):
    if bits == 8:
        return bytes((x * 3 + y * 5 + (x * y >> 7)) & 0xFF for x in range(width))
    if bits == 1:
        out = bytearray((width + 7) // 8)
        for x in range(width):
            if (x // 7 + y // 5 + (x ^ y) % 3) % 4 == 0:
                out[x // 8] |= 0x80 >> (x % 8)
        return bytes(out)
    return b"".join(bytes(((x * 7 + y) & 0xFF, (x * 3 + y * 5) & 0xFF, (x + y * 9) & 0xFF))
                    for x in range(width))


def write(path, size, width, height, bits, sparse):
    rows = abs(height)
    stride = (width * bits + 31) // 32 * 4
    colours = table(size, bits)
    head = header(size, width, height, bits, len(colours), stride * rows)
    # Rows repeat with a period, which keeps writing half a gigabyte quick.
    period = 97
    cache = {}

    def stored(y):
        key = y if y < CROP else CROP + y % period
        if key not in cache:
            cache[key] = row(width, bits, key).ljust(stride, b"\0")
        return cache[key]

    with open(path, "wb") as out:
        out.write(head + colours)
        start = out.tell()
        order = range(rows) if height < 0 else range(rows - 1, -1, -1)
        for index, y in enumerate(order):
            if sparse and y >= CROP:
                continue
            out.seek(start + index * stride)
            out.write(stored(y))
        out.truncate(start + rows * stride)


def main():
    kind, big, crop = sys.argv[1:4]
    size, width, height, bits = KINDS[kind]
    sparse = bits == 24
    for folder in (big, crop):
        os.makedirs(folder, exist_ok=True)
    write(os.path.join(big, "vemora.bmp"), size, width, height, bits, sparse)
    write(os.path.join(crop, "vemora.bmp"), size, CROP, -CROP if height < 0 else CROP, bits,
          False)


if __name__ == "__main__":
    main()
