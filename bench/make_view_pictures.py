#!/usr/bin/env python3
"""Writes the big pictures of script/bench's view figures into FOLDER, each in a folder of its
own as its vemora.bmp (the kind is told by the bytes, not the name): PNG, interlaced PNG, 16-bit
PNG, baseline and progressive JPEG (colour 4:2:0, and grey), PGM (8 and 16 bits), PPM and BMP,
all 8000 x 8000.

Usage: make_view_pictures.py FOLDER [NAME...]
Prints the names of the folders written, one a line."""

import os
import struct
import sys
import zlib

import make_format_pictures as formats

SIDE = 8000


def png16(path, width, height):
    """A 16-bit grey PNG, a terrain map's kind: a slope with a ripple, rows repeating below 500."""
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + formats.chunk(b"IHDR", struct.pack(
            ">IIBBBBB", width, height, 16, 0, 0, 0, 0)))
        packer = zlib.compressobj(6)
        cache = {}
        data = bytearray()
        for y in range(height):
            key = y if y < 500 else 500 + y % formats.PERIOD
            if key not in cache:
                cache[key] = b"\0" + b"".join(struct.pack(
                    ">H", (x * 5 + key * 7 + (x * key >> 5)) & 0xFFFF) for x in range(width))
            data += packer.compress(cache[key])
            if len(data) > (1 << 20):
                out.write(formats.chunk(b"IDAT", bytes(data)))
                data.clear()
        data += packer.flush()
        out.write(formats.chunk(b"IDAT", bytes(data)) + formats.chunk(b"IEND", b""))


def pgm16(path, width, height):
    """A 16-bit PGM of the same terrain as png16: its rows lie where the reader can seek to them."""
    with open(path, "wb") as out:
        out.write(f"P5\n{width} {height}\n65535\n".encode())
        cache = {}
        for y in range(height):
            key = y if y < 500 else 500 + y % formats.PERIOD
            if key not in cache:
                cache[key] = b"".join(struct.pack(
                    ">H", (x * 5 + key * 7 + (x * key >> 5)) & 0xFFFF) for x in range(width))
            out.write(cache[key])


def bmp(path, width, height):
    """An 8-bit grey BMP, bottom-up as most are."""
    stride = (width + 3) // 4 * 4
    table = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(table)
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", offset + stride * height, 0, 0, offset))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height,
                              2835, 2835, 256, 0) + table)
        pad = bytes(stride - width)
        for y in reversed(range(height)):
            out.write(formats.row(width, y, 1) + pad)


KINDS = {
    "png": lambda p: formats.png(p, SIDE, SIDE),
    "png-rgb": lambda p: formats.png(p, SIDE, SIDE, colour=2),
    "png-interlaced": lambda p: formats.png(p, SIDE, SIDE, interlace=True),
    "png-16bit": lambda p: png16(p, SIDE, SIDE),
    "jpeg": lambda p: formats.jpeg(p, SIDE, SIDE, []),
    "jpeg-progressive": lambda p: formats.jpeg(p, SIDE, SIDE, ["-progressive"]),
    "jpeg-progressive-grey": lambda p: formats.jpeg(p, SIDE, SIDE, ["-progressive"], grey=True),
    "pgm": lambda p: formats.pnm(p, 5, SIDE, SIDE),
    "pgm-16bit": lambda p: pgm16(p, SIDE, SIDE),
    "ppm": lambda p: formats.pnm(p, 6, SIDE, SIDE),
    "bmp": lambda p: bmp(p, SIDE, SIDE),
}


def main():
    folder = sys.argv[1]
    for name in sys.argv[2:] or KINDS:
        os.makedirs(os.path.join(folder, name), exist_ok=True)
        KINDS[name](os.path.join(folder, name, "vemora.bmp"))
        print(name)


if __name__ == "__main__":
    main()
