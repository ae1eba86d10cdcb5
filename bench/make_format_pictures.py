#!/usr/bin/env python3
"""Writes the pictures of script/bench's table per format into FOLDER: for PNG, JPEG, PGM (binary
and plain text), PBM, PAM, TIFF and WebP, a 500 x 500 file (the anchor of memory), 8000 x 500
(the anchor of time: the same rows across the same width), 8000 x 8000 and 20000 x 20000, a bomb
that claims 65535 x 65535 in a few bytes, sides over 65535, the kinds that need every pass
(interlaced PNG, progressive JPEG) and a JPEG stored turned a quarter. A tiled TIFF's anchor of
time is its own 500 x 500: only the tiles of the window are read. JPEG files are made by cjpeg,
WebP files by cwebp, from a PPM written here; TIFF files are written here, Deflate-compressed
strip by strip or tile by tile.

Usage: make_format_pictures.py FOLDER
Prints one line per file: its name and its anchors of time and memory ("-" for none)."""

import os
import struct
import subprocess
import sys
import zlib

PERIOD = 97  # rows repeat below the first 500, which keeps writing big files quick


def row(width, y, channels):
    y = y if y < 500 else 500 + y % PERIOD
    tile = bytes(((x * 3 + y * 5 + (x * y >> 7)) * (c + 1) + 64) & 0xFF
                 for x in range(min(width, 1024)) for c in range(channels))
    return (tile * (width // 1024 + 1))[:width * channels]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(path, width, height, colour=0, interlace=False, rows=None):
    channels = 3 if colour == 2 else 1
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(
            ">IIBBBBB", width, height, 8, colour, 0, 0, int(interlace))))
        packer = zlib.compressobj(6)
        data = bytearray()
        cache = {}

        def flush(final=False):
            if len(data) > (1 << 20) or final:
                out.write(chunk(b"IDAT", bytes(data)))
                data.clear()

        if interlace:
            passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                      (1, 0, 2, 2), (0, 1, 1, 2)]
            for sx, sy, dx, dy in passes:
                for y in range(sy, height, dy):
                    key = (sx, dx, y if y < 500 else 500 + y % PERIOD)
                    if key not in cache:
                        full = row(width, y, channels)
                        cache[key] = b"\0" + b"".join(full[x * channels:(x + 1) * channels]
                                                      for x in range(sx, width, dx))
                    data += packer.compress(cache[key])
                    flush()
        else:
            for y in range(rows if rows is not None else height):
                key = y if y < 500 else 500 + y % PERIOD
                if key not in cache:
                    cache[key] = b"\0" + row(width, y, channels)
                data += packer.compress(cache[key])
                flush()
        data += packer.flush()
        flush(True)
        out.write(chunk(b"IEND", b""))


def pnm(path, kind, width, height, rows=None):
    """Binary P4, P5, P6 or P7 (PAM RGB_ALPHA), or plain-text P2 cut after rows rows."""
    channels = {4: 1, 5: 1, 6: 3, 7: 4, 2: 1}[kind]
    with open(path, "wb") as out:
        if kind == 7:
            out.write(f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
                      f"TUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        else:
            out.write(f"P{kind}\n{width} {height}\n{'' if kind == 4 else '255'}\n".encode())
        cache = {}
        for y in range(rows if rows is not None else height):
            key = y if y < 500 else 500 + y % PERIOD
            if key not in cache:
                line = row(width, y, channels)
                if kind == 4:
                    line = line[:(width + 7) // 8]
                elif kind == 2:
                    line = " ".join(map(str, line)).encode() + b"\n"
                cache[key] = line
            out.write(cache[key])


def jpeg(path, width, height, options, grey=False):
    source = path + ".pnm"
    pnm(source, 5 if grey else 6, width, height)
    subprocess.run(["cjpeg", "-quality", "85", *options, "-outfile", path, source], check=True)
    os.remove(source)


def patch_sof(path, target, width, height):
    with open(path, "rb") as f:
        blob = bytearray(f.read())
    at = next(i for i in range(2, len(blob)) if blob[i] == 0xFF and blob[i + 1] in (0xC0, 0xC2))
    blob[at + 5:at + 9] = struct.pack(">HH", height, width)
    with open(target, "wb") as f:
        f.write(blob)


def tiff(path, width, height, tile=None, rows_per_strip=8, bits=8, fmt=1, claimed=None):
    """Grey, Deflate-compressed; tile (w, h) or strips of rows_per_strip rows. claimed: the
    sides the header gives, when they are larger than the data written (a bomb)."""
    code = {(1, 8): "B", (1, 16): "H", (3, 32): "f"}[(fmt, bits)]

    tw, th = tile or (width, rows_per_strip)
    cache = {}

    def block(left, top):
        # Rows repeat below 500 and tiles across, as in row(): a cache keeps writing quick.
        key = (left % 1024 if left >= 1024 else left, top if top < 500 else 500 + top % PERIOD)
        if key not in cache:
            raw = b""
            # A tile's part past the picture's edge holds the pattern too, so that the tiles of
            # a 500 x 500 file are those of the same window of a larger one.
            for y in range(top, top + th):
                line = row(left + tw, y, 1)[left:left + tw]
                if bits == 8:
                    raw += line
                else:
                    raw += struct.pack("<" + code * tw, *(v * 3.5 if fmt == 3 else v * 257
                                                          for v in line))
            cache[key] = zlib.compress(raw, 6)
        return cache[key]

    offsets, counts = [], []
    with open(path, "wb") as out:
        out.write(b"II*\0\0\0\0\0")
        at = 8
        for top in range(0, height, th):
            for left in range(0, width, tw):
                data = block(left, top)
                offsets.append(at)
                counts.append(len(data))
                out.write(data)
                at += len(data)
        cw, ch = claimed or (width, height)
        entries = [(256, 4, [cw]), (257, 4, [ch]), (258, 3, [bits]), (259, 3, [8]),
                   (262, 3, [1]), (277, 3, [1]), (339, 3, [fmt])]
        if tile:
            entries += [(322, 4, [tw]), (323, 4, [th]), (324, 4, offsets), (325, 4, counts)]
        else:
            entries += [(273, 4, offsets), (278, 4, [th]), (279, 4, counts)]
        entries.sort()
        tail_at = at + 2 + 12 * len(entries) + 4
        ifd, tail = struct.pack("<H", len(entries)), b""
        for tag, kind, values in entries:
            raw = struct.pack("<" + ("H" if kind == 3 else "I") * len(values), *values)
            field = raw.ljust(4, b"\0") if len(raw) <= 4 else struct.pack("<I", tail_at + len(tail))
            if len(raw) > 4:
                tail += raw
            ifd += struct.pack("<HHI", tag, kind, len(values)) + field
        out.write(ifd + b"\0\0\0\0" + tail)
        out.seek(4)
        out.write(struct.pack("<I", at))


def webp(path, width, height, options):
    source = path + ".pnm"
    pnm(source, 6, width, height)
    subprocess.run(["cwebp", "-quiet", *options, source, "-o", path], check=True)
    os.remove(source)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    made = []

    def name(n, time_anchor="-", memory_anchor="-"):
        made.append((n, time_anchor, memory_anchor))
        return os.path.join(folder, n)

    # PNG, grey and colour.
    png(name("png-500x500"), 500, 500)
    png(name("png-8000x500", "-", "png-500x500"), 8000, 500)
    png(name("png-8000x8000", "png-8000x500", "png-500x500"), 8000, 8000)
    png(name("png-20000x20000", "-", "png-500x500"), 20000, 20000)
    png(name("png-rgb-500x500"), 500, 500, colour=2)
    png(name("png-rgb-8000x500", "-", "png-rgb-500x500"), 8000, 500, colour=2)
    png(name("png-rgb-8000x8000", "png-rgb-8000x500", "png-rgb-500x500"), 8000, 8000, colour=2)
    # A bomb's sides over the rows the program reads, and a few more: about 1 MB of file.
    png(name("png-bomb-65535x65535", "-", "png-500x500"), 65535, 65535, rows=600)
    png(name("png-interlaced-2000x2000", "-", "png-500x500"), 2000, 2000, interlace=True)
    png(name("png-interlaced-8000x8000", "-", "png-500x500"), 8000, 8000, interlace=True)
    with open(name("png-sides-70000x70000", "-", "-"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 70000, 70000, 8,
                                                                  0, 0, 0, 0)))

    # JPEG, baseline and progressive.
    jpeg(name("jpeg-500x500"), 500, 500, [])
    jpeg(name("jpeg-8000x500", "-", "jpeg-500x500"), 8000, 500, [])
    jpeg(name("jpeg-8000x8000", "jpeg-8000x500", "jpeg-500x500"), 8000, 8000, [])
    jpeg(name("jpeg-grey-500x500"), 500, 500, ["-grayscale"], grey=True)
    jpeg(name("jpeg-grey-20000x20000", "-", "jpeg-grey-500x500"), 20000, 20000, ["-grayscale"],
         grey=True)
    patch_sof(os.path.join(folder, "jpeg-500x500"), name("jpeg-bomb-65500x65500", "-",
                                                         "jpeg-500x500"), 65500, 65500)
    jpeg(name("jpeg-progressive-500x500"), 500, 500, ["-progressive"])
    jpeg(name("jpeg-progressive-8000x8000", "-", "jpeg-progressive-500x500"), 8000, 8000,
         ["-progressive"])
    patch_sof(os.path.join(folder, "jpeg-progressive-500x500"),
              name("jpeg-progressive-bomb-65500x65500", "-", "-"), 65500, 65500)
    # Stored turned a quarter (EXIF orientation 6): the top-left 500 x 500 seen is the stored
    # columns 0..500 of every row, cropped as libjpeg decodes them.
    with open(os.path.join(folder, "jpeg-8000x8000"), "rb") as f:
        blob = f.read()
    exif = (b"Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0"
            b"\0\0\0\0")
    with open(name("jpeg-turned-8000x8000", "-", "jpeg-500x500"), "wb") as f:
        f.write(blob[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + blob[2:])

    # PGM and PPM.
    pnm(name("pgm-500x500"), 5, 500, 500)
    pnm(name("pgm-8000x500", "-", "pgm-500x500"), 5, 8000, 500)
    pnm(name("pgm-8000x8000", "pgm-8000x500", "pgm-500x500"), 5, 8000, 8000)
    pnm(name("pgm-20000x20000", "-", "pgm-500x500"), 5, 20000, 20000)
    with open(name("pgm-sides-70000x70000"), "wb") as f:
        f.write(b"P5 70000 70000 255\n")
    pnm(name("ppm-500x500"), 6, 500, 500)
    pnm(name("ppm-8000x8000", "-", "ppm-500x500"), 6, 8000, 8000)
    # Plain text is read in order down to the last used row: the rows below are never read,
    # so a file cut below row 600 costs what a whole one would.
    pnm(name("pgm-plain-500x500"), 2, 500, 500)
    pnm(name("pgm-plain-8000x500", "-", "pgm-plain-500x500"), 2, 8000, 500)
    pnm(name("pgm-plain-8000x8000", "pgm-plain-8000x500", "pgm-plain-500x500"), 2, 8000, 8000,
        rows=600)
    # PBM of bits, and PAM.
    pnm(name("pbm-500x500"), 4, 500, 500)
    pnm(name("pbm-8000x500", "-", "pbm-500x500"), 4, 8000, 500)
    pnm(name("pbm-20000x20000", "pbm-8000x500", "pbm-500x500"), 4, 20000, 20000)
    pnm(name("pam-500x500"), 7, 500, 500)
    pnm(name("pam-8000x8000", "-", "pam-500x500"), 7, 8000, 8000)

    # TIFF: strips, and tiles that are read only where the window is.
    tiff(name("tiff-500x500"), 500, 500)
    tiff(name("tiff-8000x500", "-", "tiff-500x500"), 8000, 500, rows_per_strip=1)
    tiff(name("tiff-8000x8000", "tiff-8000x500", "tiff-500x500"), 8000, 8000, rows_per_strip=1)
    tiff(name("tiff-tiled-500x500"), 500, 500, tile=(256, 256))
    tiff(name("tiff-tiled-20000x20000", "tiff-tiled-500x500", "tiff-tiled-500x500"), 20000,
         20000, tile=(256, 256))
    tiff(name("tiff-float-tiled-500x500"), 500, 500, tile=(256, 256), bits=32, fmt=3)
    tiff(name("tiff-float-tiled-20000x20000", "tiff-float-tiled-500x500",
              "tiff-float-tiled-500x500"), 20000, 20000, tile=(256, 256), bits=32, fmt=3)
    # One strip of 65535 x 65535 claimed over 600 rows of data: read a row at a time.
    tiff(name("tiff-bomb-65535x65535", "-", "tiff-500x500"), 65535, 600, rows_per_strip=600,
         claimed=(65535, 65535))
    with open(name("tiff-sides-70000x70000"), "wb") as f:
        f.write(b"II*\0\x08\0\0\0\x04\0" + struct.pack("<HHII", 256, 4, 1, 70000)
                + struct.pack("<HHII", 257, 4, 1, 70000) + struct.pack("<HHII", 273, 4, 1, 0)
                + struct.pack("<HHII", 279, 4, 1, 0) + b"\0" * 4)

    # WebP, lossy and lossless: rows in order, as PNG and JPEG.
    webp(name("webp-500x500"), 500, 500, ["-m", "0"])
    webp(name("webp-8000x500", "-", "webp-500x500"), 8000, 500, ["-m", "0"])
    webp(name("webp-8000x8000", "webp-8000x500", "webp-500x500"), 8000, 8000, ["-m", "0"])
    webp(name("webp-lossless-500x500"), 500, 500, ["-lossless", "-z", "0"])
    webp(name("webp-lossless-8000x500", "-", "webp-lossless-500x500"), 8000, 500,
         ["-lossless", "-z", "0"])
    webp(name("webp-lossless-8000x8000", "webp-lossless-8000x500", "webp-lossless-500x500"),
         8000, 8000, ["-lossless", "-z", "0"])
    for entry in made:
        print(*entry)


if __name__ == "__main__":
    main()
