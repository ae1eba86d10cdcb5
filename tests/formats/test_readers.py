#!/usr/bin/python3
"""The PNG, JPEG, PGM and PPM readers against decoders that share nothing with them.

PNG files are decoded here with Python's zlib (chunks, filters, Adam7 and sample packing
written out below), JPEG files by libjpeg's own djpeg with the accurate integer transform, and
PGM and PPM from their bytes. The height rules are then applied here, separately from the
reader's code, and the result must match dump_picture's output byte for byte, whole and with a
kept window. Files come from a small PNG writer below (every colour type, depth, filter and
interlace), from cjpeg, and from ImageMagick where it is installed.

Usage: test_readers.py [EMULATOR] DUMP_PICTURE
"""
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from fractions import Fraction

DUMP = None
OPAQUE = 0xFF000000


def grey(r, g, b):
    return (299 * r + 587 * g + 114 * b + 500) // 1000


def ramp():
    return [OPAQUE | i * 0x010101 for i in range(256)]


def round_half_even(value):
    return round(Fraction(value))


def to8(value, maxval):
    # Rounded to nearest; PNG's 65535 never lands on a half.
    return int(Fraction(value * 255, maxval) + Fraction(1, 2))


def stretch16(rows):
    """The window's own extremes to 0..255, exact halves to even."""
    flat = [v for row in rows for v in row]
    if not flat:
        return rows
    low, high = min(flat), max(flat)
    if high == low:
        return [[0] * len(row) for row in rows]
    return [[round_half_even(Fraction((v - low) * 255, high - low)) for v in row]
            for row in rows]


def window(rows, keep, mean):
    """The kept window of full rows: from (left, top) on, each result pixel mean() of the
    values of its zoom x zoom block, cut to the picture."""
    width, height, left, top, zoom = (list(keep) + [0, 0, 1])[:5]
    full_h = len(rows)
    full_w = len(rows[0]) if rows else 0
    out = []
    for j in range(height):
        y0 = top + zoom * j
        if y0 >= full_h:
            break
        line = []
        for i in range(width):
            x0 = left + zoom * i
            if x0 >= full_w:
                break
            line.append(mean([rows[y][x] for y in range(y0, min(y0 + zoom, full_h))
                              for x in range(x0, min(x0 + zoom, full_w))]))
        out.append(line)
    return out


def half_up(values):
    return (2 * sum(values) + len(values)) // (2 * len(values))


def zoom_of(keep):
    return keep[4] if len(keep) > 4 else 1


def dump(path, keep=None):
    args = DUMP + [path] + ([str(k) for k in keep] if keep else [])
    out = subprocess.run(args, check=True, capture_output=True, timeout=60).stdout
    if out.startswith(b"fails"):
        _, message, reason = out.decode().rstrip("\n").split("\t")
        return ("fails", message, reason)
    head, _, body = out.partition(b"\n")
    _, width, height = head.split()
    width, height = int(width), int(height)
    colours = [int.from_bytes(body[4 * i:4 * i + 4], "big") for i in range(256)]
    pixels = body[1024:]
    assert len(pixels) == width * height, (len(pixels), width, height)
    rows = [list(pixels[r * width:(r + 1) * width]) for r in range(height)]
    return ("ok", rows, colours)


# ---- PNG, written and read here ----------------------------------------------------------

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]  # start x, start y, step x, step y
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def passes(width, height, interlace):
    if not interlace:
        return [[(x, y) for x in range(width)] for y in range(height)], [height]
    rows, counts = [], []
    for sx, sy, dx, dy in ADAM7:
        xs, ys = list(range(sx, width, dx)), list(range(sy, height, dy))
        if not xs or not ys:
            continue
        counts.append(len(ys))
        rows += [[(x, y) for x in xs] for y in ys]
    return rows, counts


def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = acc << depth | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_row(kind, row, prev, bpp):
    out = bytearray()
    for i, x in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i] if prev else 0
        c = prev[i - bpp] if prev and i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((x - pred) & 0xFF)
    return bytes(out)


def make_png(width, height, colour, depth, pixels, palette=None, interlace=False, extra=b""):
    """pixels[y][x] is a tuple of the colour type's samples."""
    ch = CHANNELS[colour]
    bpp = max(1, ch * depth // 8)
    raw = bytearray()
    rows, counts = passes(width, height, interlace)
    i = 0
    for count in counts:
        prev = None
        for _ in range(count):
            samples = [s for (x, y) in rows[i] for s in pixels[y][x]]
            line = pack(samples, depth)
            kind = (i * 3 + len(raw)) % 5  # every filter type, in no fixed order
            raw += bytes([kind]) + filter_row(kind, line, prev, bpp)
            prev = line
            i += 1
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(interlace))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    out += extra
    if palette is not None:
        out += chunk(b"PLTE", b"".join(struct.pack(">I", c)[1:] for c in palette))
    data = zlib.compress(bytes(raw), 9)
    # Several IDAT chunks, as writers split them.
    for at in range(0, len(data), 97):
        out += chunk(b"IDAT", data[at:at + 97])
    return out + chunk(b"IEND", b"")


def unpack(data, depth, count):
    if depth == 16:
        return [data[2 * i] << 8 | data[2 * i + 1] for i in range(count)]
    if depth == 8:
        return list(data[:count])
    per = 8 // depth
    return [data[i // per] >> (8 - depth * (i % per + 1)) & ((1 << depth) - 1)
            for i in range(count)]


def read_png(blob):
    """An independent decoder: returns width, height, colour type, depth, palette, pixels."""
    assert blob[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, palette = 8, b"", None
    while at < len(blob):
        length, kind = struct.unpack(">I4s", blob[at:at + 8])
        data = blob[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data)
        elif kind == b"PLTE":
            palette = [int.from_bytes(data[i:i + 3], "big") for i in range(0, length, 3)]
        elif kind == b"IDAT":
            idat += data
        at += 12 + length
    raw = zlib.decompress(idat)
    ch = CHANNELS[colour]
    bpp = max(1, ch * depth // 8)
    pixels = [[None] * width for _ in range(height)]
    rows, counts = passes(width, height, interlace)
    pos, i = 0, 0
    for count in counts:
        prev = None
        for _ in range(count):
            positions = rows[i]
            size = (len(positions) * ch * depth + 7) // 8
            kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + size])
            pos += 1 + size
            for j in range(size):
                a = line[j - bpp] if j >= bpp else 0
                b = prev[j] if prev else 0
                c = prev[j - bpp] if prev and j >= bpp else 0
                line[j] = (line[j] + [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]) & 0xFF
            prev = bytes(line)
            samples = unpack(line, depth, len(positions) * ch)
            for k, (x, y) in enumerate(positions):
                pixels[y][x] = tuple(samples[k * ch:(k + 1) * ch])
            i += 1
    return width, height, colour, depth, palette, pixels


def png_expected(blob, keep):
    width, height, colour, depth, palette, pixels = read_png(blob)
    if colour == 3:
        # Every depth alike: the grey of the index's entry, black past the palette's end.
        table = (palette + [0] * 256)[:256]
        greys = [grey(c >> 16, c >> 8 & 0xFF, c & 0xFF) for c in table]
        return window([[greys[p[0]] for p in row] for row in pixels], keep, half_up), ramp()
    if colour in (0, 4):
        if depth == 16:
            return stretch16(window([[p[0] for p in row] for row in pixels], keep, half_up)), \
                ramp()
        return window([[p[0] * 255 // ((1 << depth) - 1) for p in row] for row in pixels],
                      keep, half_up), ramp()
    return window([[grey(*(to8(s, (1 << depth) - 1) for s in p[:3])) for p in row]
                   for row in pixels], keep, half_up), ramp()


# ---- PGM and PPM -------------------------------------------------------------------------

def make_pnm(kind, width, height, maxval, samples, header=None):
    size = 2 if maxval > 255 else 1
    body = b"".join(s.to_bytes(size, "big") for s in samples)
    head = header or f"P{kind}\n{width} {height}\n{maxval}\n".encode()
    return head + body


def pnm_expected(kind, width, maxval, samples, keep, height):
    ch = 1 if kind == 5 else 3
    rows = [[[samples[(y * width + x) * ch + c] for c in range(ch)]
             for x in range(width)] for y in range(height)]
    if ch == 3:
        return window([[grey(*(to8(s, maxval) for s in p)) for p in row] for row in rows],
                      keep, half_up)
    if maxval > 255:
        return stretch16(window([[p[0] for p in row] for row in rows], keep, half_up))
    return window([[p[0] for p in row] for row in rows], keep, half_up)


def netpbm_file(kind, width, height, maxval, pixels, tupltype=None, rng=None):
    """Any of P1 to P7 holding pixels, a list of rows of sample tuples. Plain text is laid out
    with random whitespace, line breaks and comments, as hand-made and tool-made files are."""
    flat = [s for row in pixels for p in row for s in p]
    if kind == 7:
        depth = len(pixels[0][0])
        head = (f"P7\n# made here\nWIDTH {width}\nHEIGHT {height}\n  DEPTH {depth}\n"
                f"MAXVAL {maxval}\n" + (f"TUPLTYPE {tupltype}\n" if tupltype else "")
                + "ENDHDR\n").encode()
        return head + b"".join(s.to_bytes(2 if maxval > 255 else 1, "big") for s in flat)
    head = f"P{kind}\n# made here\n{width} {height}\n".encode()
    if kind in (2, 3, 5, 6):
        head += f"{maxval}\n".encode()
    if kind == 4:
        body = bytearray()
        for row in pixels:
            bits = [p[0] for p in row] + [0] * (-width % 8)
            body += bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
        return head + bytes(body)
    if kind in (5, 6):
        return head + b"".join(s.to_bytes(2 if maxval > 255 else 1, "big") for s in flat)
    out = []
    for s in flat:
        gap = rng.choice([" ", "  ", "\n", "\t", " # note\n", "\r\n", "" if kind == 1 else " "])
        out.append(str(s) + gap)
    return head + "".join(out).encode()


def netpbm_heights(kind, maxval, pixels, keep, tupltype=None):
    """The heights of the kept window: PBM's 1 is black (0), PAM's BLACKANDWHITE 1 is white,
    grey up to maxval 255 as it is and deeper grey stretched, colour to 8 bits then grey."""
    if kind in (1, 4):
        rows = [[0 if p[0] else 255 for p in row] for row in pixels]
    elif tupltype and tupltype.startswith("BLACKANDWHITE"):
        rows = [[255 if p[0] else 0 for p in row] for row in pixels]
    elif kind in (3, 6) or (kind == 7 and len(pixels[0][0]) >= 3):
        rows = [[grey(*(to8(s, maxval) for s in p[:3])) for p in row] for row in pixels]
    elif maxval > 255:
        return stretch16(window([[p[0] for p in row] for row in pixels], keep, half_up))
    else:
        rows = [[p[0] for p in row] for row in pixels]
    return window(rows, keep, half_up)


# ---- Orientation -------------------------------------------------------------------------

def exif_block(orientation, big_endian):
    """A TIFF-structured EXIF block whose first directory holds a width, the orientation and
    a make, as cameras write them."""
    order = ">" if big_endian else "<"
    head = (b"MM\0*" if big_endian else b"II*\0") + struct.pack(order + "I", 8)
    entries = [(256, 4, 1, struct.pack(order + "I", 640)),
               (274, 3, 1, struct.pack(order + "HH", orientation, 0)),
               (271, 2, 4, b"cam\0")]
    body = struct.pack(order + "H", len(entries))
    for tag, kind, count, value in entries:
        body += struct.pack(order + "HHI", tag, kind, count) + value
    return head + body + struct.pack(order + "I", 0)


def upright(rows, orientation):
    """The stored rows turned as the EXIF orientation says they are to be seen."""
    h, w = len(rows), len(rows[0])
    turn = {
        1: lambda y, x: rows[y][x], 2: lambda y, x: rows[y][w - 1 - x],
        3: lambda y, x: rows[h - 1 - y][w - 1 - x], 4: lambda y, x: rows[h - 1 - y][x],
        5: lambda y, x: rows[x][y], 6: lambda y, x: rows[h - 1 - x][y],
        7: lambda y, x: rows[h - 1 - x][w - 1 - y], 8: lambda y, x: rows[x][w - 1 - y],
    }[orientation]
    side = (w, h) if orientation <= 4 else (h, w)
    return [[turn(y, x) for x in range(side[0])] for y in range(side[1])]


# ---- JPEG --------------------------------------------------------------------------------

def read_pnm_plain(blob):
    """djpeg's PGM/PPM output (maxval 255)."""
    parts, at = [], 0
    while len(parts) < 4:
        while blob[at:at + 1].isspace():
            at += 1
        end = at
        while not blob[end:end + 1].isspace():
            end += 1
        parts.append(blob[at:end])
        at = end
    at += 1
    kind, width, height = parts[0], int(parts[1]), int(parts[2])
    ch = 3 if kind == b"P6" else 1
    data = blob[at:]
    return width, height, ch, data


def djpeg_expected(path, keep):
    # djpeg ends with 2 when libjpeg only warned.
    done = subprocess.run(["djpeg", "-dct", "int", path], capture_output=True, timeout=60)
    assert done.returncode in (0, 2), done.stderr
    out = done.stdout
    width, height, ch, data = read_pnm_plain(out)
    rows = []
    for y in range(height):
        line = data[y * width * ch:(y + 1) * width * ch]
        if ch == 1:
            rows.append(list(line))
        else:
            rows.append([grey(*line[3 * x:3 * x + 3]) for x in range(width)])
    return window(rows, keep, half_up)


def picture(width, height, seed, channels):
    """Smooth shapes with noise, so the codecs see both edges and gradients."""
    rng = random.Random(seed)
    out = []
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                v = (x * (3 + c) + y * (5 - c)) % 256 if (x // 7 + y // 5) % 3 else 40 * c
                out.append(max(0, min(255, v + rng.randint(-12, 12))))
    return out


class Readers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name, blob=None):
        path = os.path.join(self.dir, name)
        if blob is not None:
            with open(path, "wb") as f:
                f.write(blob)
        return path

    def check(self, path, rows, colours, keep=None):
        got = dump(path, keep)
        self.assertEqual(got[0], "ok", f"{os.path.basename(path)}: {got}")
        self.assertEqual(len(got[1]), len(rows), path)
        for y, (want, have) in enumerate(zip(rows, got[1])):
            if want != have:
                x = next(i for i, (a, b) in enumerate(zip(want, have)) if a != b)
                self.fail(f"{os.path.basename(path)} keep {keep}: row {y} column {x}: "
                          f"expected {want[x]}, got {have[x]}")
        self.assertEqual(got[2], colours, path)

    def test_every_png_colour_type_depth_and_interlace(self):
        rng = random.Random(15)
        kinds = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2),
                 (3, 4), (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
        sizes = [(1, 1), (3, 2), (9, 7), (17, 13), (40, 33)]
        for colour, depth in kinds:
            for interlace in (False, True):
                for width, height in sizes:
                    top = (1 << depth) - 1
                    ch = CHANNELS[colour]
                    palette = None
                    if colour == 3:
                        # A short palette: indices past it show black.
                        entries = max(1, (top + 1) * 3 // 4)
                        palette = [rng.randrange(1 << 24) for _ in range(entries)]
                    if depth == 16 and colour in (0, 4):
                        # A height map spanning a small part of 0..65535.
                        low = rng.randrange(60000)
                        pixels = [[tuple(low + rng.randrange(300) if c == 0 else rng.randrange(top)
                                         for c in range(ch)) for _ in range(width)]
                                  for _ in range(height)]
                    else:
                        pixels = [[tuple(rng.randint(0, top) for _ in range(ch))
                                   for _ in range(width)] for _ in range(height)]
                    blob = make_png(width, height, colour, depth, pixels, palette, interlace)
                    self.assertEqual(read_png(blob)[5], pixels)  # the test's own pair agrees
                    name = f"c{colour}-d{depth}-i{int(interlace)}-{width}x{height}.png"
                    path = self.path(name, blob)
                    # Whole, cut, and windows at an origin and a zoom, with blocks cut at the
                    # far edges and, for the small ones, past the picture.
                    for keep in ((65535, 65535), (5, 4), (1, 1), (5, 4, 3, 2, 1),
                                 (4, 3, 1, 2, 3), (65535, 65535, 2, 1, 2), (3, 3, 4, 5, 7)):
                        rows, colours = png_expected(blob, keep)
                        self.check(path, rows, colours, keep)

    def test_png_chunks_that_change_nothing_are_skipped(self):
        pixels = [[(x * 9 + y, x, y * 7) for x in range(20)] for y in range(10)]
        text = chunk(b"tEXt", b"Comment\0hello") + chunk(b"gAMA", struct.pack(">I", 100000))
        text += chunk(b"iCCP", b"icc\0\0" + zlib.compress(b"\0" * 100000))
        text += chunk(b"prVt", b"private data")
        blob = make_png(20, 10, 2, 8, pixels, extra=text)
        rows, colours = png_expected(blob, (65535, 65535))
        self.check(self.path("chunks.png", blob), rows, colours)

    def test_png_written_by_imagemagick(self):
        convert = shutil.which("convert")
        if not convert:
            self.skipTest("ImageMagick is not installed")
        source = self.path("source.ppm", make_pnm(6, 61, 47, 255, picture(61, 47, 1, 3)))
        for name, options in [("plain.png", []), ("interlaced.png", ["-interlace", "PNG"]),
                              ("grey16.png", ["-colorspace", "Gray", "-depth", "16"]),
                              ("palette.png", ["-colors", "37"]),
                              ("rgba.png", ["-alpha", "on", "-channel", "A", "-evaluate", "set",
                                            "50%"])]:
            path = self.path(name)
            subprocess.run([convert, source] + options + [path], check=True, timeout=60)
            with open(path, "rb") as f:
                blob = f.read()
            for keep in ((65535, 65535), (20, 11)):
                rows, colours = png_expected(blob, keep)
                self.check(path, rows, colours, keep)

    def test_png_orientation_from_exif(self):
        """All eight orientations, in both byte orders, turn the picture before the top-left
        window is kept. An eXIf after the image data is not seen."""
        rng = random.Random(8)
        for colour, ch, interlace in ((0, 1, False), (2, 3, False), (2, 3, True)):
            width, height = 23, 9
            pixels = [[tuple(rng.randrange(256) for _ in range(ch)) for _ in range(width)]
                      for _ in range(height)]
            plain = make_png(width, height, colour, 8, pixels, interlace=interlace)
            stored = png_expected(plain, (65535, 65535))[0]
            for orientation in range(1, 9):
                exif = chunk(b"eXIf", exif_block(orientation, orientation % 2 == 0))
                blob = make_png(width, height, colour, 8, pixels, extra=exif, interlace=interlace)
                path = self.path(f"o{orientation}-c{colour}-i{interlace:d}.png", blob)
                seen = upright(stored, orientation)
                for keep in ((65535, 65535), (5, 4), (12, 20), (4, 3, 2, 5, 2)):
                    self.check(path, window(seen, keep, half_up), ramp(), keep)
            # After IDAT: as stored.
            iend = plain.rindex(b"IEND") - 4
            late = plain[:iend] + chunk(b"eXIf", exif_block(6, False)) + plain[iend:]
            self.check(self.path(f"late-c{colour}-i{interlace:d}.png", late), stored, ramp())

    def test_jpeg_orientation_from_exif(self):
        """All eight orientations against djpeg's pixels turned here, whole and with windows
        that crop the stored columns at either end."""
        # The rows above the needed ones are skipped, not decoded: a tall one shows it, baseline
        # and progressive.
        for width, height, ch, options in ((37, 23, 3, []), (700, 40, 1, []),
                                           (90, 610, 3, []), (90, 610, 3, ["-progressive"])):
            samples = picture(width, height, width, ch)
            source = self.path(f"s{width}.pnm",
                               make_pnm(6 if ch == 3 else 5, width, height, 255, samples))
            path = self.path(f"s{width}.jpg")
            subprocess.run(["cjpeg", *options, "-outfile", path, source], check=True, timeout=60)
            with open(path, "rb") as f:
                plain = f.read()
            stored = djpeg_expected(path, (65535, 65535))
            for orientation in range(1, 9):
                block = b"Exif\0\0" + exif_block(orientation, orientation > 4)
                # An XMP segment first, as editors write it: passed over.
                xmp = b"http://ns.adobe.com/xap/1.0/\0<x/>"
                app1 = b"".join(b"\xff\xe1" + struct.pack(">H", len(b) + 2) + b
                                for b in (xmp, block))
                turned = self.path(f"o{orientation}-{width}.jpg", plain[:2] + app1 + plain[2:])
                seen = upright(stored, orientation)
                for keep in ((65535, 65535), (500, 500), (17, 3), (20, 10, 30, 7, 3)):
                    self.check(turned, window(seen, keep, half_up), ramp(), keep)

    def test_pgm_and_ppm_at_every_maxval_kind(self):
        rng = random.Random(6)
        for kind in (5, 6):
            for maxval in (1, 15, 100, 255, 256, 1023, 65535):
                for width, height in ((1, 1), (7, 5), (30, 4)):
                    ch = 1 if kind == 5 else 3
                    samples = [rng.randint(0, maxval) for _ in range(width * height * ch)]
                    blob = make_pnm(kind, width, height, maxval, samples)
                    path = self.path(f"p{kind}-{maxval}-{width}x{height}.pnm", blob)
                    for keep in ((65535, 65535), (3, 2), (4, 3, 2, 1, 1), (65535, 65535, 1, 0, 2),
                                 (2, 2, 3, 1, 3)):
                        rows = pnm_expected(kind, width, maxval, samples, keep, height)
                        self.check(path, rows, ramp(), keep)

    def test_every_netpbm_kind(self):
        rng = random.Random(19)
        kinds = [(1, None, 1, 1), (4, None, 1, 1)]
        kinds += [(k, None, c, m) for k, c in ((2, 1), (3, 3)) for m in (1, 200, 4095)]
        kinds += [(7, t, d, m) for t, d in (("GRAYSCALE", 1), ("GRAYSCALE_ALPHA", 2),
                                            ("RGB", 3), ("RGB_ALPHA", 4), (None, 1), (None, 4))
                  for m in (15, 65535)]
        kinds += [(7, "BLACKANDWHITE", 1, 1), (7, "BLACKANDWHITE_ALPHA", 2, 1)]
        for kind, tupltype, depth, maxval in kinds:
            for width, height in ((1, 1), (9, 5), (30, 4)):
                pixels = [[tuple(rng.randint(0, maxval) for _ in range(depth))
                           for _ in range(width)] for _ in range(height)]
                blob = netpbm_file(kind, width, height, maxval, pixels, tupltype, rng)
                path = self.path(f"p{kind}-{tupltype}-{maxval}-{width}x{height}.pnm", blob)
                # Whole, top-left, and at origins (across the bits of a PBM byte) and zooms.
                for keep in ((65535, 65535), (3, 2), (4, 3, 5, 1, 1), (65535, 65535, 1, 0, 2)):
                    rows = netpbm_heights(kind, maxval, pixels, keep, tupltype)
                    self.check(path, rows, ramp(), keep)

    def test_netpbm_sample_above_maxval(self):
        """Refused where it is read; a binary picture's rows below the window are not read."""
        for kind in (2, 5):
            pixels = [[(3,), (4,)], [(5,), (9,)]]
            path = self.path(f"above-{kind}.pnm",
                             netpbm_file(kind, 2, 2, 8, pixels, rng=random.Random(1)))
            self.assertEqual(dump(path), ("fails", "Bitmap image is not valid",
                                          "the sample 9 of row 1, column 1 is above maxval 8"))
            self.check(path, [[3, 4]], ramp(), (2, 1))

    def test_pgm_header_with_comments(self):
        samples = [3, 1, 4, 1, 5, 9]
        header = b"P5 # a comment\n#another\n 3\t# width\n2\r\n# maxval next\n9\n"
        blob = make_pnm(5, 3, 2, 9, samples, header)
        self.check(self.path("comments.pgm", blob), [[3, 1, 4], [1, 5, 9]], ramp())

    def test_jpeg_kinds_against_djpeg(self):
        cases = [
            ("baseline-420", 3, []), ("baseline-444", 3, ["-sample", "1x1"]),
            ("baseline-422", 3, ["-sample", "2x1"]), ("baseline-440", 3, ["-sample", "1x2"]),
            ("progressive", 3, ["-progressive"]), ("grey", 1, []),
            ("grey-progressive", 1, ["-progressive"]), ("restarts", 3, ["-restart", "1"]),
            ("optimised", 3, ["-optimize", "-quality", "100"]),
            ("rgb", 3, ["-rgb"]), ("arithmetic", 3, ["-arithmetic"]),
            ("arithmetic-progressive", 1, ["-arithmetic", "-progressive"]),
        ]
        for name, ch, options in cases:
            for width, height in ((1, 1), (37, 23), (1100, 70)):
                source = self.path(f"{name}-{width}.pnm",
                                   make_pnm(6 if ch == 3 else 5, width, height, 255,
                                            picture(width, height, width, ch)))
                path = self.path(f"{name}-{width}.jpg")
                subprocess.run(["cjpeg"] + options + ["-outfile", path, source], check=True,
                               timeout=60)
                # 500 columns of 1100 go through the cropped decoding, 17 near its edge; the
                # windows further in crop from an offset, and zoomed ones average blocks.
                for keep in ((65535, 65535), (500, 40), (17, 3), (40, 10, 530, 20, 1),
                             (100, 9, 7, 3, 3), (65535, 65535, 0, 0, 4), (50, 20, 1000, 8, 2)):
                    self.check(path, djpeg_expected(path, keep), ramp(), keep)

    def test_jpeg_refusals_carry_their_reason(self):
        source = self.path("r.ppm", make_pnm(6, 40, 30, 255, picture(40, 30, 2, 3)))

        def cjpeg(name, *options):
            path = self.path(name)
            subprocess.run(["cjpeg", *options, "-outfile", path, source], check=True, timeout=60)
            with open(path, "rb") as f:
                return f.read()

        def patch_sof(blob, precision=None, height=None, width=None):
            at = next(i for i in range(2, len(blob)) if blob[i] == 0xFF
                      and blob[i + 1] in (0xC0, 0xC1, 0xC2, 0xC9, 0xCA))
            out = bytearray(blob)
            if precision is not None:
                out[at + 4] = precision
            if height is not None:
                out[at + 5:at + 7] = height.to_bytes(2, "big")
            if width is not None:
                out[at + 7:at + 9] = width.to_bytes(2, "big")
            return bytes(out)

        baseline = cjpeg("b.jpg")
        progressive = cjpeg("p.jpg", "-progressive")
        cases = [
            ("12-bit", patch_sof(baseline, precision=12), "Bitmap image is not valid",
             "samples of 12 bits are not read, only of 8"),
            ("progressive bomb", patch_sof(progressive, height=65500, width=65500),
             "Bitmap image is not valid",
             "progressive picture of 65500 x 65500 needs 12276 MiB of coefficients, over the"
             " cap of 256 MiB"),
            ("no height", patch_sof(baseline, height=0), "Bitmap image is not valid",
             "libjpeg: Empty JPEG image (DNL not supported)"),
            ("cut in the header", baseline[:100], "Stream read error",
             "the file ends at byte 100, inside the JPEG data"),
            ("cut in the scan", progressive[:len(progressive) // 2], "Stream read error",
             f"the file ends at byte {len(progressive) // 2}, inside the JPEG data"),
        ]
        # Progressive with a script of many scans, as a scan bomb would have.
        script = "".join("0,1,2: 0-0, 0, 0;\n" if i == 0 else "0: 1-63, 0, 0;\n"
                         if i == 1 else "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n" if i == 2
                         else "" for i in range(3))
        script_path = self.path("scans.txt")
        with open(script_path, "w") as f:
            f.write(script)
        many = bytearray(cjpeg("s.jpg", "-scans", script_path))
        # Each extra scan repeats the last AC refinement-free scan's header and data: the
        # decoder counts it before it can tell anything is wrong.
        sos = many.rfind(b"\xff\xda")
        eoi = many.rfind(b"\xff\xd9")
        many = many[:eoi] + many[sos:eoi] * 250 + many[eoi:]
        cases.append(("scan bomb", bytes(many), "Bitmap image is not valid",
                      "more than 200 scans, the most a picture may have here"))
        convert = shutil.which("convert")
        if convert:
            cmyk = self.path("cmyk.jpg")
            subprocess.run([convert, source, "-colorspace", "CMYK", cmyk], check=True,
                           timeout=60)
            with open(cmyk, "rb") as f:
                cases.append(("cmyk", f.read(), "Bitmap image is not valid",
                              "YCCK (CMYK) pictures are not read"))
        for name, blob, message, reason in cases:
            got = dump(self.path(name.replace(" ", "-") + ".jpg", blob), (500, 500))
            self.assertEqual(got, ("fails", message, reason), name)

    def test_jpeg_memory_shortage_is_said_as_one(self):
        """libjpeg failing to allocate comes out as a memory shortage, not as a bad file."""
        if len(DUMP) > 1:
            self.skipTest("an address-space limit would bind the emulator")
        source = self.path("o.pgm", make_pnm(5, 16, 16, 255, picture(16, 16, 1, 1)))
        path = self.path("o.jpg")
        subprocess.run(["cjpeg", "-progressive", "-outfile", path, source], check=True,
                       timeout=60)
        with open(path, "rb") as f:
            blob = bytearray(f.read())
        # 10000 x 10000 needs 195 MiB of coefficients, under the cap, over the limit below.
        at = blob.index(b"\xff\xc2")
        blob[at + 5:at + 9] = (10000).to_bytes(2, "big") * 2
        self.path("o.jpg", bytes(blob))

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (150 << 20, 150 << 20))

        done = subprocess.run(DUMP + [path, "500", "500"], capture_output=True, timeout=60,
                              preexec_fn=limit)
        if b"Sanitizer" in done.stderr:
            self.skipTest("the sanitizers need more address space than the limit")
        # libjpeg's message names the allocation that failed by a number of its own.
        self.assertRegex(done.stdout, rb"^fails\tNot enough memory to show the picture\t"
                         rb"libjpeg ran out of memory: Insufficient memory \(case \d+\)\n$",
                         done.stderr)

    def test_jpeg_that_ends_at_its_marker(self):
        """Data that stops at the end-of-image marker: libjpeg makes up the rest. Refused where
        a kept row is made up; a window above the cut, and a progressive file that merely has
        fewer scans (or a cut detail scan), read as djpeg reads them."""
        width, height = 48, 64
        source = self.path("m.pgm", make_pnm(5, width, height, 255, picture(width, height, 3, 1)))

        def cjpeg(name, *options):
            path = self.path(name)
            subprocess.run(["cjpeg", *options, "-outfile", path, source], check=True, timeout=60)
            with open(path, "rb") as f:
                return f.read()

        def scans(blob):
            at, found = 2, []
            while at + 4 <= len(blob) and blob[at] == 0xFF:
                marker, length = blob[at + 1], int.from_bytes(blob[at + 2:at + 4], "big")
                if marker == 0xDA:
                    found.append(at)
                    at += 2 + length
                    while not (blob[at] == 0xFF and blob[at + 1] not in (0, *range(0xD0, 0xD8))):
                        at += 1
                else:
                    at += 2 + length
            return found

        baseline = cjpeg("b.jpg", "-restart", "0")
        first = scans(baseline)[0]
        # A quarter of the way into the data: the rows from that iMCU row on are made up.
        cut = baseline[:first + (len(baseline) - first) // 4] + b"\xff\xd9"
        got = dump(self.path("cut.jpg", cut), (500, 500))
        self.assertEqual(got[:2], ("fails", "Stream read error"))
        made_up = int(got[2].split(" in row ")[1].split(",")[0])
        self.assertEqual(got[2], f"the JPEG data ends at its end-of-image marker in row "
                                 f"{made_up}, above the last row used")
        self.assertTrue(0 < made_up < height and made_up % 8 == 0, made_up)
        # Above the cut, every kept row is the file's own.
        self.check(self.path("cut.jpg"), djpeg_expected(self.path("cut.jpg"), (width, made_up)),
                   ramp(), (width, made_up))
        self.assertEqual(dump(self.path("cut.jpg"), (width, made_up + 1))[:2],
                         ("fails", "Stream read error"))

        progressive = cjpeg("p.jpg", "-progressive")
        starts = scans(progressive)
        self.assertGreater(len(starts), 2)
        fewer = progressive[:starts[2]] + b"\xff\xd9"  # The DC scan and one detail scan.
        cut_detail = progressive[:(starts[-1] + len(progressive)) // 2] + b"\xff\xd9"
        cut_dc = progressive[:starts[0] + (starts[1] - starts[0]) // 3] + b"\xff\xd9"
        for name, blob in (("fewer-scans", fewer), ("cut-detail-scan", cut_detail)):
            path = self.path(name + ".jpg", blob)
            self.check(path, djpeg_expected(path, (500, 500)), ramp(), (500, 500))
        self.assertEqual(dump(self.path("cut-dc.jpg", cut_dc), (500, 500))[:2],
                         ("fails", "Stream read error"))


if __name__ == "__main__":
    # The reader's dump program, after the emulator that runs it when it is cross-built.
    DUMP = sys.argv[1:]
    del sys.argv[1:]
    unittest.main(verbosity=1)
