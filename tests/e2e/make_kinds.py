#!/usr/bin/python3
"""Writes one picture of each kind the program reads besides BMP into FOLDER, each beside the
8-bit BMP it must look exactly like (NAME.EXT and NAME.expected.bmp), worked out here from the
height rules and not by the program: PNG and TIFF pixels are known as written, JPEG ones come
from djpeg (turned here for one stored on its side), WebP ones from dwebp, PBM, PGM and PPM
ones from their bytes. Also writes refused-12-bit.jpg, a JPEG of a kind the program refuses.

With --views, writes instead pictures bigger than the view, VIEW_W x VIEW_H, of each kind and
format read, each beside the BMP of heights (pixels.py's write_view, from the same decoders'
pixels) that each view ZOOM,X,Y asked for shows: NAME and NAME.ZOOM-X-Y.bmp.

Usage: make_kinds.py FOLDER
       make_kinds.py --views FOLDER ZOOM,X,Y...
Prints the names of the pictures, one a line."""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "formats"))
from test_readers import (cwebp, djpeg_expected, dwebp_rows, exif_block, grey,  # noqa: E402
                          make_png, make_pnm, make_tiff, ramp, stretch, stretch16, to8,
                          upright)
from pixels import write_view  # noqa: E402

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


# The big pictures: sides that no zoom up to the fit (3) divides.
VIEW_W, VIEW_H = 1103, 917


def big_relief(x, y):
    """A wide dome, a chequer and a fine ripple of no symmetry: 0..250."""
    d = (x - 700) ** 2 + (y - 300) ** 2
    ripple = (x * 3 + y * 5 + x * y // 211) % 31
    return max(0, 180 - d // 2000) + (x // 24 + y // 20) % 2 * 40 + ripple


def bmp24(rows):
    """An uncompressed 24-bit BMP of (r, g, b) rows, bottom-up; a row of 1103 pixels carries
    padding, which is not zero, so a reader that takes it for pixels is caught."""
    width, height = len(rows[0]), len(rows)
    stride = (3 * width + 3) // 4 * 4
    pixels = b"".join(bytes(v for r, g, b in row for v in (b, g, r)).ljust(stride, b"\xa5")
                      for row in reversed(rows))
    head = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    head += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return head + pixels


def views_main(out, views):
    os.makedirs(out, exist_ok=True)
    w, h = VIEW_W, VIEW_H
    grey_ramp = [(i, i, i) for i in range(256)]

    def write(name, blob, rows, table=grey_ramp):
        """The picture, and the views of rows, its heights by the rules (samples where table is
        None), as the decoders give them."""
        path = os.path.join(out, name)
        if blob is not None:
            with open(path, "wb") as f:
                f.write(blob)
        for zoom, left, top in views:
            write_view(rows, table, zoom, left, top, f"{path}.{zoom}-{left}-{top}.bmp")
        print(name, flush=True)

    def encoded(name, tool, source_kind, samples):
        """NAME made by TOOL (a function of the source's path and NAME's) from a PGM or PPM."""
        source = os.path.join(out, name + ".pnm")
        with open(source, "wb") as f:
            f.write(make_pnm(source_kind, w, h, 255, samples))
        path = os.path.join(out, name)
        tool(source, path)
        os.remove(source)
        return path

    heights = [[big_relief(x, y) for x in range(w)] for y in range(h)]
    rgb = [[(v, (x * 2 + y) % 256, (y * 3 + x // 5) % 256) for x, v in enumerate(row)]
           for y, row in enumerate(heights)]
    greys = [[grey(*p) for p in row] for row in rgb]
    # 16-bit: the picture's extremes are two samples near the top-left, outside the views at
    # 1:1 and 1:2 and averaged with their neighbours at the fit, so that no view's extremes
    # are the picture's.
    samples = [[3000 + v * 230 + (x * 7 + y * 13) % 211 for x, v in enumerate(row)]
               for y, row in enumerate(heights)]
    samples[5][10], samples[7][20] = 65535, 0
    colours = [(i * 3 % 256, 255 - i, i * 7 % 256) for i in range(256)]
    indices = [[(x * 5 + y * 3 + x * y // 173) % 256 for x in range(w)] for y in range(h)]
    entry_greys = [grey(*c) for c in colours]

    # In an order that spreads the kinds over the run's three sequences of views, which it
    # gives to the pictures in turn.
    write("grey.png", make_png(w, h, 0, 8, [[(v,) for v in r] for r in heights]), heights)
    write("colour.png", make_png(w, h, 2, 8, rgb), greys)
    write("palette.png", make_png(w, h, 3, 8, [[(v,) for v in r] for r in indices],
                                  [r << 16 | g << 8 | b for r, g, b in colours]),
          [[entry_greys[i] for i in row] for row in indices])
    write("grey16.png", make_png(w, h, 0, 16, [[(v,) for v in r] for r in samples]), samples,
          None)

    flat_grey = [v for row in heights for v in row]
    flat_rgb = [v for row in rgb for p in row for v in p]
    for name, kind, options in (("grey.jpg", 5, ["-grayscale"]), ("colour.jpg", 6, []),
                                ("progressive.jpg", 6, ["-progressive"])):
        def cjpeg(source, path):
            subprocess.run(["cjpeg", "-quality", "90", *options, "-outfile", path, source],
                           check=True, timeout=60)
        path = encoded(name, cjpeg, kind, flat_grey if kind == 5 else flat_rgb)
        write(name, None, djpeg_expected(path, (65535, 65535)))

    write("grey16.tif", make_tiff(w, h, [[(v,) for v in r] for r in samples], 16, 1,
                                  tile=(128, 128)), samples, None)
    write("grey.tif", make_tiff(w, h, [[(v,) for v in r] for r in heights], 8, 1,
                                rows_per_strip=64), heights)

    for name, options in (("lossless.webp", ["-lossless"]), ("lossy.webp", ["-q", "80"])):
        path = encoded(name, lambda source, path: cwebp(source, path, *options), 6, flat_rgb)
        write(name, None, dwebp_rows(path))

    write("colour.ppm", make_pnm(6, w, h, 255, flat_rgb), greys)
    write("colour.bmp", bmp24(rgb), greys)
    path = os.path.join(out, "palette.bmp")
    bmp(path, indices, [r << 16 | g << 8 | b for r, g, b in colours])
    write("palette.bmp", None, indices, colours)
    write("grey16.pgm", make_pnm(5, w, h, 65535, [v for row in samples for v in row]), samples,
          None)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--views"]:
        views_main(sys.argv[2], [tuple(map(int, v.split(","))) for v in sys.argv[3:]])
    else:
        main()
