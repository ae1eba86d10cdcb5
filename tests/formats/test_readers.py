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
        table = (palette + [0] * 256)[:256]
        if depth == 8 and zoom_of(keep) == 1:
            return window([[p[0] for p in row] for row in pixels], keep, half_up), \
                [OPAQUE | c for c in table]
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
    rows = [[[min(samples[(y * width + x) * ch + c], maxval) for c in range(ch)]
             for x in range(width)] for y in range(height)]
    if ch == 3:
        return window([[grey(*(to8(s, maxval) for s in p)) for p in row] for row in rows],
                      keep, half_up)
    if maxval > 255:
        return stretch16(window([[p[0] for p in row] for row in rows], keep, half_up))
    return window([[p[0] for p in row] for row in rows], keep, half_up)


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
    out = subprocess.run(["djpeg", "-dct", "int", path], check=True, capture_output=True,
                         timeout=60).stdout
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

    def test_pgm_and_ppm_at_every_maxval_kind(self):
        rng = random.Random(6)
        for kind in (5, 6):
            for maxval in (1, 15, 100, 255, 256, 1023, 65535):
                for width, height in ((1, 1), (7, 5), (30, 4)):
                    ch = 1 if kind == 5 else 3
                    # Now and then above maxval: read as maxval.
                    top = 255 if maxval < 256 else 65535
                    samples = [min(rng.randint(0, maxval + maxval // 8), top)
                               for _ in range(width * height * ch)]
                    blob = make_pnm(kind, width, height, maxval, samples)
                    path = self.path(f"p{kind}-{maxval}-{width}x{height}.pnm", blob)
                    for keep in ((65535, 65535), (3, 2), (4, 3, 2, 1, 1), (65535, 65535, 1, 0, 2),
                                 (2, 2, 3, 1, 3)):
                        rows = pnm_expected(kind, width, maxval, samples, keep, height)
                        self.check(path, rows, ramp(), keep)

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
            ("rgb", 3, ["-rgb"]),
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
            ("arithmetic", cjpeg("a.jpg", "-arithmetic"), "Bitmap image is not valid",
             "arithmetic coding is not read"),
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


if __name__ == "__main__":
    # The reader's dump program, after the emulator that runs it when it is cross-built.
    DUMP = sys.argv[1:]
    del sys.argv[1:]
    unittest.main(verbosity=1)
