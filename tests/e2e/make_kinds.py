#!/usr/bin/python3
"""Writes one picture of each kind the program reads besides BMP into FOLDER, each beside the
8-bit BMP it must look exactly like (NAME.EXT and NAME.expected.bmp), worked out here from the
height rules and not by the program: PNG and TIFF pixels are known as written, JPEG ones come
from djpeg (turned here for one stored on its side), WebP ones from dwebp, PBM, PGM and PPM
ones from their bytes. Also writes refused-12-bit.jpg, a JPEG of a kind the program refuses.

Usage: make_kinds.py FOLDER
Prints the names of the pictures, one a line."""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "formats"))
from test_readers import (cwebp, djpeg_expected, dwebp_rows, exif_block, grey,  # noqa: E402
                          make_png, make_pnm, make_tiff, ramp, stretch, stretch16, to8,
                          upright)

SIDE = 500


def bmp(path, rows, colours):
    """Uncompressed 8-bit, 40-byte header, bottom-up, 256 colours."""
    width, height = len(rows[0]), len(rows)
    stride = (width + 3) // 4 * 4
    table = b"".join(struct.pack("<I", c & 0xFFFFFF) for c in colours)
    pixels = b"".join(bytes(r).ljust(stride, b"\0") for r in reversed(rows))
    off = 14 + 40 + len(table)
    head = b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off)
    head += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835,
                        256, 0)
    with open(path, "wb") as f:
        f.write(head + table + pixels)


def relief(x, y):
    """A dome and ridges: something to see raised and sunken."""
    d = (x - 150) ** 2 + (y - 120) ** 2
    return max(0, 200 - d // 120) + (x // 16 + y // 16) % 2 * 30 + (x * y) % 7


def window(rows):
    return [row[:SIDE] for row in rows[:SIDE]]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    names = []

    def write(name, blob, rows, colours):
        with open(os.path.join(out, name), "wb") as f:
            f.write(blob)
        bmp(os.path.join(out, os.path.splitext(name)[0] + ".expected.bmp"), rows, colours)
        names.append(name)

    # 16-bit grey height map, wider and taller than the window: its extremes outside the
    # window (0 and 65535) must play no part.
    w, h = 640, 520
    heights = [[20000 + relief(x, y) * 2 for x in range(w)] for y in range(h)]
    heights[510][5], heights[3][600] = 65535, 0
    write("grey16.png", make_png(w, h, 0, 16, [[(v,) for v in r] for r in heights]),
          stretch16(window(heights)), ramp())

    # 8-bit palette: each index's height is the grey of its entry by the rule.
    w, h = 300, 240
    palette = [(i * 3 % 256) << 16 | (255 - i) << 8 | (i * 7 % 256) for i in range(256)]
    indices = [[relief(x, y) for x in range(w)] for y in range(h)]
    greys = [grey(c >> 16, c >> 8 & 0xFF, c & 0xFF) for c in palette]
    write("palette.png", make_png(w, h, 3, 8, [[(v,) for v in r] for r in indices], palette),
          [[greys[i] for i in row] for row in indices], ramp())

    # Colour, interlaced: grey by the rule.
    rgb = [[(relief(x, y), (x * 2) % 256, (y * 3) % 256) for x in range(w)] for y in range(h)]
    write("colour-interlaced.png", make_png(w, h, 2, 8, rgb, interlace=True),
          [[grey(*p) for p in r] for r in rgb], ramp())

    # JPEG, colour baseline and grey progressive, made by cjpeg and read back by djpeg.
    jpegs = (("photo.jpg", 6, []), ("grey-progressive.jpg", 5, ["-progressive", "-grayscale"]))
    for name, kind, options in jpegs:
        ch = 3 if kind == 6 else 1
        samples = [v for y in range(h) for x in range(w)
                   for v in ((relief(x, y), x % 256, y % 256)[:ch])]
        source = os.path.join(out, name + ".pnm")
        with open(source, "wb") as f:
            f.write(make_pnm(kind, w, h, 255, samples))
        path = os.path.join(out, name)
        subprocess.run(["cjpeg", "-quality", "90", *options, "-outfile", path, source],
                       check=True, timeout=60)
        os.remove(source)
        with open(path, "rb") as f:
            blob = f.read()
        write(name, blob, djpeg_expected(path, (SIDE, SIDE)), ramp())
        if name == "photo.jpg":
            # The same photo stored turned a quarter, as a phone stores a portrait: shown upright.
            exif = b"Exif\0\0" + exif_block(6, True)
            turned = blob[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + blob[2:]
            seen = upright(djpeg_expected(path, (65535, 65535)), 6)
            write("photo-turned.jpg", turned, window(seen), ramp())

    # PGM with 16-bit samples, and PPM.
    samples = [30000 + relief(x, y) * 5 for y in range(h) for x in range(w)]
    write("height.pgm", make_pnm(5, w, h, 65535, samples),
          stretch16([samples[y * w:(y + 1) * w] for y in range(h)]), ramp())
    samples = [v for y in range(h) for x in range(w) for v in (relief(x, y), x % 256, 99)]
    write("colour.ppm", make_pnm(6, w, h, 255, samples),
          [[grey(*(to8(s, 255) for s in samples[(y * w + x) * 3:(y * w + x) * 3 + 3]))
            for x in range(w)] for y in range(h)], ramp())
    # Plain-text PGM, written as by hand, and PBM of bits (1 is black, height 0).
    rows = [[relief(x, y) for x in range(w)] for y in range(h)]
    text = "P2\n# plain\n%d %d\n255\n" % (w, h) + "\n".join(" ".join(map(str, r)) for r in rows)
    write("plain.pgm", (text + "\n").encode(), rows, ramp())
    bits = [[1 if v > 120 else 0 for v in r] for r in rows]
    packed = b"".join(bytes(int("".join(map(str, (r + [0] * 7)[i:i + 8])), 2)
                            for i in range(0, w, 8)) for r in bits)
    write("bits.pbm", b"P4\n%d %d\n" % (w, h) + packed,
          [[0 if b else 255 for b in r] for r in bits], ramp())

    # A GeoTIFF-like float height map in tiles, with no-data samples, and a colour TIFF.
    no_data = [[None if (x - 400) ** 2 + (y - 300) ** 2 < 900 else 100.5 + relief(x, y) / 4
                for x in range(w)] for y in range(h)]
    pixels = [[(-32768.0 if v is None else v,) for v in r] for r in no_data]
    write("terrain.tif", make_tiff(w, h, pixels, 32, 1, 3, tile=(64, 64),
                                   extra=[(42113, 2, b"-32768\0")]),
          stretch(window(no_data)), ramp())
    rgb = [[(relief(x, y), (x * 2) % 256, (y * 3) % 256) for x in range(w)] for y in range(h)]
    write("colour-strips.tif", make_tiff(w, h, rgb, 8, 2, rows_per_strip=16),
          [[grey(*p) for p in r] for r in rgb], ramp())

    # WebP, lossless, read back by dwebp.
    source = os.path.join(out, "webp.ppm")
    with open(source, "wb") as f:
        f.write(make_pnm(6, w, h, 255, [v for r in rgb for p in r for v in p]))
    path = os.path.join(out, "lossless.webp")
    cwebp(source, path, "-lossless")
    os.remove(source)
    with open(path, "rb") as f:
        write("lossless.webp", f.read(), dwebp_rows(path), ramp())

    source = os.path.join(out, "refused.ppm")
    with open(source, "wb") as f:
        f.write(make_pnm(6, 8, 8, 255, [7] * 192))
    # 12-bit samples: the baseline picture with its frame header's precision changed.
    jpeg = bytearray(subprocess.run(["cjpeg", source], check=True, capture_output=True,
                                    timeout=60).stdout)
    jpeg[jpeg.index(b"\xff\xc0") + 4] = 12
    with open(os.path.join(out, "refused-12-bit.jpg"), "wb") as f:
        f.write(jpeg)
    os.remove(source)
    for name in names:
        print(name)


if __name__ == "__main__":
    main()
