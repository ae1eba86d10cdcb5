#!/usr/bin/env python3
"""Writes the fuzz seeds of the PNG, JPEG, PGM/PPM, TIFF and WebP readers into corpus-png,
corpus-jpeg, corpus-pnm, corpus-tiff and corpus-webp: one small file for each kind the reader
reads or names in a refusal, so mutation starts next to every branch. JPEG seeds are made with
cjpeg (libjpeg-turbo-progs), TIFF seeds with the test's TIFF writer and tiffcp (libtiff-tools),
WebP seeds with cwebp and img2webp (webp).

What each reader makes of its seeds is in ../golden-KIND.tsv, which the corpus replay checks;
after changing a seed, write the table again with
`replay_KINDreader --write-golden fuzz/corpus-KIND` and review the difference."""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "formats"))
from test_readers import make_tiff, riff_chunk  # noqa: E402
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def write(folder, name, blob):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(blob)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = acc << depth | s, bits + depth
        if bits >= 8:
            out.append(acc >> (bits - 8) & 0xFF)
            bits -= 8
    if bits:
        out.append(acc << (8 - bits) & 0xFF)
    return bytes(out)


def png(width, height, colour, depth, interlace=False, extra=b"", filter_kind=0, palette=None):
    ch = CHANNELS[colour]
    top = (1 << depth) - 1

    def sample(x, y, c):
        return (x * 7 + y * 13 + c * 29) % (top + 1)

    if interlace:
        rows = [[(x, y) for x in range(sx, width, dx)]
                for sx, sy, dx, dy in ADAM7 for y in range(sy, height, dy)
                if sx < width]
    else:
        rows = [[(x, y) for x in range(width)] for y in range(height)]
    raw = b"".join(bytes([filter_kind]) + pack([sample(x, y, c) for x, y in row
                                                for c in range(ch)], depth)
                   for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0,
                                      int(interlace)))
    out += extra
    if colour == 3:
        entries = palette if palette is not None else min(top + 1, 200)
        out += chunk(b"PLTE", bytes((i * 37 + c * 80) & 0xFF for i in range(entries)
                                    for c in range(3)))
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    return out + chunk(b"IEND", b"")


def exif(orientation, big_endian, directory=8):
    """A TIFF-structured EXIF block with the orientation in its first directory."""
    order = ">" if big_endian else "<"
    head = (b"MM\0*" if big_endian else b"II*\0") + struct.pack(order + "I", directory)
    return (head.ljust(directory, b"\0") + struct.pack(order + "H", 2)
            + struct.pack(order + "HHI", 256, 4, 1) + struct.pack(order + "I", 5)
            + struct.pack(order + "HHIHH", 274, 3, 1, orientation, 0) + b"\0\0\0\0")


def png_seeds():
    for colour, depth in [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1),
                          (3, 2), (3, 4), (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]:
        write("corpus-png", f"c{colour}-d{depth}.png", png(5, 3, colour, depth))
    write("corpus-png", "interlaced-rgb.png", png(9, 10, 2, 8, interlace=True))
    write("corpus-png", "interlaced-grey16.png", png(3, 9, 0, 16, interlace=True))
    write("corpus-png", "palette-short.png", png(6, 2, 3, 8, palette=3))
    write("corpus-png", "filters-paeth.png", png(6, 4, 2, 8, filter_kind=4))
    text = chunk(b"tEXt", b"k\0v") + chunk(b"iCCP", b"p\0\0" + zlib.compress(b"\0" * 64))
    write("corpus-png", "ancillary-chunks.png", png(4, 2, 0, 8, extra=text))
    # A bomb's sides over a few rows of data.
    write("corpus-png", "fail-sides-bomb.png", b"\x89PNG\r\n\x1a\n"
          + chunk(b"IHDR", struct.pack(">IIBBBBB", 65535, 65535, 8, 0, 0, 0, 0))
          + chunk(b"IDAT", zlib.compress(b"\0" * 200000, 9)) + chunk(b"IEND", b""))
    bad = bytearray(png(3, 2, 0, 8))
    bad[29] ^= 1
    write("corpus-png", "fail-ihdr-crc.png", bytes(bad))
    write("corpus-png", "fail-cut.png", png(8, 8, 2, 8)[:60])
    # Orientations: a quarter turn in each byte order, and a directory that points outside.
    for orientation, big in ((6, False), (5, True), (3, False)):
        write("corpus-png", f"exif-{orientation}.png",
              png(7, 3, 0, 8, extra=chunk(b"eXIf", exif(orientation, big))))
    write("corpus-png", "exif-bad-directory.png",
          png(7, 3, 2, 8, extra=chunk(b"eXIf", exif(8, False)[:8] + b"\xff\xff")))


def cjpeg(options, width, height, ch):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "s.pnm")
        with open(source, "wb") as f:
            f.write(f"P{6 if ch == 3 else 5}\n{width} {height}\n255\n".encode())
            f.write(bytes((x * 9 + y * 5 + c * 70) % 256 for y in range(height)
                          for x in range(width) for c in range(ch)))
        return subprocess.run(["cjpeg", "-quality", "50", *options, source], check=True,
                              capture_output=True).stdout


def jpeg_seeds():
    for name, options, ch in [("baseline-420", [], 3), ("baseline-444", ["-sample", "1x1"], 3),
                              ("baseline-422", ["-sample", "2x1"], 3), ("grey", [], 1),
                              ("progressive", ["-progressive"], 3),
                              ("grey-progressive", ["-progressive"], 1),
                              ("restarts", ["-restart", "1B"], 3), ("rgb", ["-rgb"], 3),
                              ("arithmetic", ["-arithmetic"], 3),
                              ("arithmetic-progressive", ["-arithmetic", "-progressive"], 1)]:
        write("corpus-jpeg", name + ".jpg", cjpeg(options, 19, 11, ch))
    baseline = bytearray(cjpeg([], 19, 11, 3))
    sof = baseline.index(b"\xff\xc0")
    baseline[sof + 4] = 12
    write("corpus-jpeg", "fail-12-bit.jpg", bytes(baseline))
    write("corpus-jpeg", "fail-cut.jpg", cjpeg([], 19, 11, 3)[:200])
    # Data that stops at the end-of-image marker: made-up rows are refused, a progressive file
    # that has fewer scans is read.
    tall = cjpeg([], 8, 40, 1)
    write("corpus-jpeg", "fail-ends-at-marker.jpg", tall[:len(tall) - 12] + b"\xff\xd9")
    progressive = cjpeg(["-progressive"], 19, 11, 3)
    third = [i for i in range(len(progressive)) if progressive[i:i + 2] == b"\xff\xda"][2]
    write("corpus-jpeg", "progressive-fewer-scans.jpg", progressive[:third] + b"\xff\xd9")
    # Orientations, after an XMP segment as editors write them.
    xmp = b"http://ns.adobe.com/xap/1.0/\0<x/>"
    for orientation, big in ((6, True), (8, False), (7, False), (2, True)):
        segments = b"".join(b"\xff\xe1" + struct.pack(">H", len(b) + 2) + b
                            for b in (xmp, b"Exif\0\0" + exif(orientation, big)))
        plain = cjpeg([], 19, 11, 3)
        write("corpus-jpeg", f"exif-{orientation}.jpg", plain[:2] + segments + plain[2:])


def pnm(kind, width, height, maxval, header=None):
    size = 2 if maxval > 255 else 1
    ch = 3 if kind == 6 else 1
    head = header or f"P{kind}\n{width} {height}\n{maxval}\n".encode()
    return head + b"".join(((x * 31 + y * 17 + c * 5) % (maxval + 1)).to_bytes(size, "big")
                           for y in range(height) for x in range(width) for c in range(ch))


def pnm_seeds():
    write("corpus-pnm", "pgm-8bit.pgm", pnm(5, 5, 3, 255))
    write("corpus-pnm", "pgm-16bit.pgm", pnm(5, 5, 3, 65535))
    write("corpus-pnm", "pgm-maxval-15.pgm", pnm(5, 4, 2, 15))
    write("corpus-pnm", "ppm-8bit.ppm", pnm(6, 4, 3, 255))
    write("corpus-pnm", "ppm-16bit.ppm", pnm(6, 4, 3, 1023))
    write("corpus-pnm", "pgm-comments.pgm",
          pnm(5, 2, 2, 255, b"P5 # made by hand\n2\t#w\n2\r\n#maxval\n255\n"))
    write("corpus-pnm", "plain-pgm.pgm", b"P2\n2 2\n255\n1 2 # c\n3 4\n")
    write("corpus-pnm", "plain-pgm-16bit.pgm", b"P2 3 1 4095 0 4095 1000\n")
    write("corpus-pnm", "plain-ppm.ppm", b"P3\n2 1\n15\n1 2 3\t15 0 7\n")
    write("corpus-pnm", "plain-pbm.pbm", b"P1\n# bits\n5 2\n10110\n0 1 0 0 1\n")
    write("corpus-pnm", "pbm.pbm", b"P4\n10 3\n" + bytes([0xA5, 0xC0, 0x5A, 0x40, 0xFF, 0x00]))
    pam = "P7\nWIDTH {}\nHEIGHT 2\nDEPTH {}\nMAXVAL {}\n{}ENDHDR\n"
    for name, depth, maxval, kind in [("grey", 1, 255, "GRAYSCALE"),
                                      ("grey-alpha-16bit", 2, 65535, "GRAYSCALE_ALPHA"),
                                      ("rgb", 3, 255, "RGB"), ("rgb-alpha", 4, 100, "RGB_ALPHA"),
                                      ("black-and-white", 1, 1, "BLACKANDWHITE"),
                                      ("no-type", 3, 255, None)]:
        size = 2 if maxval > 255 else 1
        head = pam.format(3, depth, maxval, f"TUPLTYPE {kind}\n" if kind else "").encode()
        write("corpus-pnm", f"pam-{name}.pam",
              head + b"".join(((i * 37) % (maxval + 1)).to_bytes(size, "big")
                              for i in range(3 * 2 * depth)))
    write("corpus-pnm", "fail-above-maxval.pgm", b"P5 2 1 9\n\x03\x0a")
    write("corpus-pnm", "fail-plain-cut.ppm", b"P3\n2 2\n255\n1 2 3 4 5 6\n7 8")
    write("corpus-pnm", "fail-pam-cmyk.pam",
          pam.format(1, 4, 255, "TUPLTYPE CMYK\n").encode() + b"\0\0\0\0\0\0\0\0")
    write("corpus-pnm", "fail-cut.ppm", pnm(6, 4, 3, 255)[:30])


def with_short(blob, tag, value):
    """A little-endian TIFF with the first value of a SHORT tag of its first directory set."""
    (ifd,) = struct.unpack("<I", blob[4:8])
    (count,) = struct.unpack("<H", blob[ifd:ifd + 2])
    out = bytearray(blob)
    for i in range(count):
        at = ifd + 2 + 12 * i
        if struct.unpack("<H", blob[at:at + 2])[0] == tag:
            out[at + 8:at + 10] = struct.pack("<H", value)
    return bytes(out)


def tiff_seeds():
    def grid(width, height, spp, top, signed=False):
        return [[tuple((x * 7 + y * 13 + c * 29) % (top + 1) - (top // 2 if signed else 0)
                       for c in range(spp)) for x in range(width)] for y in range(height)]

    palette = [((i * 37) % 256 * 257, (i * 80) % 256 * 257, (i * 11) % 256 * 257)
               for i in range(16)]
    seeds = {
        "grey1.tif": make_tiff(13, 3, grid(13, 3, 1, 1), 1, 0),
        "grey8-strips.tif": make_tiff(5, 7, grid(5, 7, 1, 255), rows_per_strip=2),
        "grey16.tif": make_tiff(5, 3, grid(5, 3, 1, 65535), 16),
        "int16-big-endian.tif": make_tiff(5, 3, grid(5, 3, 1, 999, True), 16, fmt=2,
                                          order=">"),
        "palette4.tif": make_tiff(6, 2, grid(6, 2, 1, 15), 4, 3, colormap=palette),
        "rgb8-tiles.tif": make_tiff(20, 18, grid(20, 18, 3, 255), 8, 2, tile=(16, 16)),
        "rgba8-planes.tif": make_tiff(5, 4, grid(5, 4, 4, 255), 8, 2, planar=2,
                                      extra_samples=1),
        "float32-no-data.tif": make_tiff(4, 3, [[(float("nan"),), (-9999.0,), (1.5,), (2.0,)]] * 3,
                                         32, fmt=3, extra=[(42113, 2, b"-9999\0")]),
        "orientation-6.tif": make_tiff(5, 3, grid(5, 3, 1, 255), extra=[(274, 3, [6])]),
        "fail-cmyk.tif": make_tiff(2, 2, grid(2, 2, 4, 255), 8, 5),
        "fail-12-bit.tif": with_short(make_tiff(2, 2, grid(2, 2, 1, 255)), 258, 12),
        "fail-width-70000.tif": make_tiff(70000, 1, [[(0,)] * 70000], 1),
    }
    for name, blob in seeds.items():
        write("corpus-tiff", name, blob)
    write("corpus-tiff", "fail-cut.tif", seeds["grey8-strips.tif"][:30])
    folder = os.path.join(HERE, "corpus-tiff")
    for name, source, options in [("lzw.tif", "grey8-strips.tif", ["-c", "lzw:2"]),
                                  ("zip-tiles.tif", "rgb8-tiles.tif",
                                   ["-c", "zip", "-t", "-w", "16", "-l", "16"]),
                                  ("jpeg.tif", "rgb8-tiles.tif", ["-c", "jpeg", "-r", "16"]),
                                  ("packbits.tif", "grey1.tif", ["-c", "packbits"]),
                                  ("bigtiff.tif", "grey16.tif", ["-8"])]:
        subprocess.run(["tiffcp", *options, os.path.join(folder, source),
                        os.path.join(folder, name)], check=True, capture_output=True)


def webp_seeds():
    with tempfile.TemporaryDirectory() as scratch:
        def made(tool, *options, source=None):
            target = os.path.join(scratch, "out.webp")
            subprocess.run([tool, "-quiet", *options, *([source] if source else []), "-o",
                            target], check=True, capture_output=True)
            with open(target, "rb") as f:
                return f.read()

        def ppm(name, width, height, shift):
            path = os.path.join(scratch, name)
            with open(path, "wb") as f:
                f.write(f"P6\n{width} {height}\n255\n".encode())
                f.write(bytes((x * 9 + y * 5 + c * 70 + shift) % 256 for y in range(height)
                              for x in range(width) for c in range(3)))
            return path

        source = ppm("s.ppm", 19, 11, 0)
        lossy = made("cwebp", "-q", "50", source=source)
        lossless = made("cwebp", "-lossless", source=source)
        write("corpus-webp", "lossy.webp", lossy)
        write("corpus-webp", "lossless.webp", lossless)
        write("corpus-webp", "lossy-sharp.webp", made("cwebp", "-sharp_yuv", source=source))
        frames = [ppm(f"f{i}.ppm", 19, 11, 40 * i) for i in range(2)]
        subprocess.run(["img2webp", "-lossy", *frames, "-o", os.path.join(scratch, "a.webp")],
                       check=True, capture_output=True)
        with open(os.path.join(scratch, "a.webp"), "rb") as f:
            write("corpus-webp", "animation.webp", f.read())
    # Extended: a canvas, its EXIF block (orientation 8) and the picture data.
    exif = b"MM\0*\0\0\0\x08\0\x01" + struct.pack(">HHIHH", 274, 3, 1, 8, 0) + b"\0" * 4
    vp8x = bytes([0x08, 0, 0, 0]) + (18).to_bytes(3, "little") + (10).to_bytes(3, "little")

    def riff(*chunks):
        body = b"WEBP" + b"".join(chunks)
        return b"RIFF" + struct.pack("<I", len(body)) + body

    write("corpus-webp", "extended-exif.webp",
          riff(riff_chunk(b"VP8X", vp8x), lossless[12:], riff_chunk(b"EXIF", exif)))
    write("corpus-webp", "fail-no-picture.webp", riff(riff_chunk(b"VP8X", vp8x)))
    write("corpus-webp", "fail-canvas-mismatch.webp",
          riff(riff_chunk(b"VP8X", vp8x[:4] + (30).to_bytes(3, "little") + vp8x[7:]),
               lossy[12:]))
    write("corpus-webp", "fail-cut.webp", lossy[:40])


if __name__ == "__main__":
    png_seeds()
    jpeg_seeds()
    pnm_seeds()
    tiff_seeds()
    webp_seeds()
