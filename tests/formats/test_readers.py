#!/usr/bin/python3
"""The picture readers against decoders that share nothing with them.

PNG files are decoded here with Python's zlib (chunks, filters, Adam7 and sample packing
written out below), JPEG files by libjpeg's own djpeg with the accurate integer transform, PGM
and PPM from their bytes, TIFF files from the samples a small writer below put in them (tiffcp
compresses and tiles them; a JPEG-compressed one is decoded by tiffcp back to plain samples),
WebP files by libwebp's own dwebp, whole. The height rules are then applied here, separately
from the reader's code, and the result must match dump_picture's output byte for byte, whole
and with a kept window. Files come from a small PNG writer and a small TIFF writer below (every
colour type, depth, filter and interlace; every TIFF sample kind, strips, tiles and planes),
from cjpeg, cwebp and img2webp, and from ImageMagick where it is installed.

Usage: test_readers.py [--only CLASS] [EMULATOR] DUMP_PICTURE
(CLASS: Readers for PNG, JPEG, PGM and PPM, TiffAndWebp for TIFF and WebP; both by default)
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


# ---- TIFF, written and read here; tiffcp (libtiff's own tool) compresses and tiles ---------

TIFF_TYPES = {1: "B", 2: "s", 3: "H", 4: "I", 5: "II", 6: "b", 7: "B", 8: "h", 9: "i", 10: "ii",
              11: "f", 12: "d", 16: "Q"}
SAMPLE_CODES = {(1, 8): "B", (2, 8): "b", (1, 16): "H", (2, 16): "h", (1, 32): "I", (2, 32): "i",
                (3, 32): "f", (3, 64): "d"}


def pack_tiff_row(values, bits, fmt, order):
    if bits < 8:
        return pack(values, bits)
    return struct.pack(order + SAMPLE_CODES[(fmt, bits)] * len(values), *values)


def make_tiff(width, height, pixels, bits=8, photometric=1, fmt=1, planar=1, rows_per_strip=None,
              tile=None, colormap=None, extra=(), order="<", extra_samples=0):
    """pixels[y][x] is a tuple of the pixel's samples; uncompressed, strips or tiles.
    extra: (tag, type, values) entries, values a list or bytes for ASCII."""
    spp = len(pixels[0][0])
    planes = range(spp) if planar == 2 else [None]

    def rows_of(plane, xs, ys):
        out = b""
        for y in ys:
            row = []
            for x in xs:
                p = pixels[y][x] if y < height and x < width else (0,) * spp
                row += [p[plane]] if plane is not None else list(p)
            out += pack_tiff_row(row, bits, fmt, order)
        return out

    blocks = []
    if tile:
        tw, th = tile
        for plane in planes:
            for ty in range(0, height, th):
                for tx in range(0, width, tw):
                    blocks.append(rows_of(plane, range(tx, tx + tw), range(ty, ty + th)))
    else:
        rps = rows_per_strip or height
        for plane in planes:
            for y in range(0, height, rps):
                blocks.append(rows_of(plane, range(width), range(y, min(height, y + rps))))
    data, offsets, at = b"", [], 8
    for block in blocks:
        offsets.append(at + len(data))
        data += block + b"\0" * (len(block) & 1)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * spp), (259, 3, [1]),
               (262, 3, [photometric]), (277, 3, [spp]), (284, 3, [planar]),
               (339, 3, [fmt] * spp)]
    if tile:
        entries += [(322, 4, [tile[0]]), (323, 4, [tile[1]]), (324, 4, offsets),
                    (325, 4, [len(b) for b in blocks])]
    else:
        entries += [(273, 4, offsets), (278, 4, [rows_per_strip or height]),
                    (279, 4, [len(b) for b in blocks])]
    if colormap is not None:
        entries.append((320, 3, [c[i] for i in range(3) for c in colormap]))
    if extra_samples:
        entries.append((338, 3, [2] * extra_samples))
    entries += list(extra)
    entries.sort()
    ifd_at = 8 + len(data)
    tail_at = ifd_at + 2 + 12 * len(entries) + 4
    ifd, tail = struct.pack(order + "H", len(entries)), b""
    for tag, kind, values in entries:
        raw = values if kind == 2 else struct.pack(order + TIFF_TYPES[kind] * len(values),
                                                   *values)
        count = len(values)
        if len(raw) <= 4:
            field = raw.ljust(4, b"\0")
        else:
            field = struct.pack(order + "I", tail_at + len(tail))
            tail += raw + b"\0" * (len(raw) & 1)
        ifd += struct.pack(order + "HHI", tag, kind, count) + field
    ifd += b"\0\0\0\0"
    head = (b"II*\0" if order == "<" else b"MM\0*") + struct.pack(order + "I", ifd_at)
    return head + data + ifd + tail


def read_plain_tiff(blob):
    """The first page of an uncompressed, contiguous, stripped 8-bit TIFF, as tiffcp -c none
    writes it: width, height, samples a pixel, rows of samples."""
    order = "<" if blob[:2] == b"II" else ">"
    (ifd,) = struct.unpack(order + "I", blob[4:8])
    (count,) = struct.unpack(order + "H", blob[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        tag, kind, n = struct.unpack(order + "HHI", blob[ifd + 2 + 12 * i:ifd + 10 + 12 * i])
        size = struct.calcsize(TIFF_TYPES[kind]) * n
        at = ifd + 10 + 12 * i
        where = at if size <= 4 else struct.unpack(order + "I", blob[at:at + 4])[0]
        if kind == 2:
            tags[tag] = blob[where:where + n]
            continue
        tags[tag] = struct.unpack(order + TIFF_TYPES[kind] * n, blob[where:where + size])
    assert tags[259] == (1,) and tags.get(284, (1,)) == (1,) and set(tags[258]) == {8}
    width, height, spp = tags[256][0], tags[257][0], tags.get(277, (1,))[0]
    data = b"".join(blob[o:o + n] for o, n in zip(tags[273], tags[279]))
    return width, height, spp, [list(data[y * width * spp:(y + 1) * width * spp])
                                for y in range(height)]


def orient(rows, orientation):
    """The stored rows turned upright as the orientation tag says."""
    if orientation in (5, 6, 7, 8):
        rows = [list(r) for r in zip(*rows)]  # transposed
        orientation = {5: 1, 6: 2, 7: 3, 8: 4}[orientation]
    if orientation in (2, 3):
        rows = [r[::-1] for r in rows]
    if orientation in (3, 4):
        rows = rows[::-1]
    return rows


def stretch(rows):
    """Samples of any kind, None for no data: the window's own extremes to 0..255, exact
    halves to even; no data is 0."""
    valid = [Fraction(v) for row in rows for v in row if v is not None]
    if not valid or max(valid) == min(valid):
        return [[0] * len(row) for row in rows]
    low, high = min(valid), max(valid)
    return [[0 if v is None else round_half_even((Fraction(v) - low) * 255 / (high - low))
             for v in row] for row in rows]


def tiff_expected(pixels, bits, photometric, fmt, keep, colormap=None, nodata=None,
                  orientation=1):
    """The heights of the kept window by the rules, from the samples the file was made of."""
    rows = orient(pixels, orientation)
    if photometric == 3:
        eight = all(v < 256 for c in colormap for v in c)
        greys = [grey(*(v if eight else to8(v, 65535) for v in c)) for c in colormap]
        return window([[greys[p[0]] for p in row] for row in rows], keep, half_up)
    if photometric == 2:
        return window([[grey(*(to8(s, 255 if bits == 8 else 65535) for s in p[:3]))
                        for p in row] for row in rows], keep, half_up)
    deep = bits > 8 or fmt != 1 or (bits == 8 and nodata is not None)
    if not deep:
        top = (1 << bits) - 1
        return window([[(top - p[0] if photometric == 0 else p[0]) * 255 // top for p in row]
                       for row in rows], keep, half_up)
    sign = -1 if photometric == 0 else 1  # min-is-white: the lowest sample is the highest
    # Unsigned samples of up to 16 bits go to the grid as integers and take the integer mean,
    # others as doubles and take the plain one.
    integer = fmt == 1 and bits <= 16

    def mean(values):
        valid = [v for v in values if v is not None]
        if not valid:
            return None
        return half_up(valid) if integer else Fraction(sum(map(Fraction, valid)), len(valid))

    return stretch(window([[None if (p[0] != p[0] or p[0] == nodata) else sign * p[0]
                            for p in row] for row in rows], keep, mean))


def tiffcp(source, target, *options):
    subprocess.run(["tiffcp", *options, source, target], check=True, timeout=60,
                   capture_output=True)


# ---- WebP: cwebp makes the files, dwebp decodes them whole -------------------------------

def riff_chunk(kind, data):
    return kind + struct.pack("<I", len(data)) + data + b"\0" * (len(data) & 1)


def webp_chunks(blob):
    """The top-level chunks of a WebP file, as (kind, payload)."""
    at, out = 12, []
    while at + 8 <= len(blob):
        kind, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        out.append((kind, blob[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def dwebp_rows(path):
    out = subprocess.run(["dwebp", "-nodither", "-ppm", "-quiet", path, "-o", "-"], check=True,
                         capture_output=True, timeout=60).stdout
    width, height, ch, data = read_pnm_plain(out)
    return [[grey(*data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def cwebp(source, target, *options):
    subprocess.run(["cwebp", "-quiet", *options, source, "-o", target], check=True, timeout=60,
                   capture_output=True)


class Decoded(unittest.TestCase):
    """A scratch folder, and the check of the reader's output against what is expected."""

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

    def check_window(self, path, upright, keep):
        self.check(path, window(upright, keep, half_up), ramp(), keep)


class Readers(Decoded):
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

    def test_jpeg_held_coefficients_given_back_behind_the_rows(self):
        """A picture whose scans are all held at once gives back its coefficient rows as its
        rows come out: tall enough that many whole pages of them are passed, read whole, below a
        skipped top and zoomed, every pixel as djpeg's; also with too few scans, where libjpeg
        smooths each block with the rows above and below it."""
        width, height = 320, 1000
        sources = {ch: self.path(f"source-{ch}.pnm", make_pnm(6 if ch == 3 else 5, width, height,
                                                              255, picture(width, height, 11, ch)))
                   for ch in (1, 3)}
        # A sequential picture whose components come in scans of their own.
        with open(self.path("own-scans.txt"), "w") as f:
            f.write("0;\n1;\n2;\n")
        files = {}
        for name, ch, options in (("progressive", 3, ["-progressive"]),
                                  ("grey-progressive", 1, ["-progressive"]),
                                  ("own-scans", 3, ["-scans", self.path("own-scans.txt")])):
            path = self.path(f"{name}.jpg")
            subprocess.run(["cjpeg"] + options + ["-outfile", path, sources[ch]], check=True,
                           timeout=60)
            with open(path, "rb") as f:
                files[name] = f.read()
        # Only the first scans, the DC one first of all: the rest is estimated by smoothing.
        progressive = files["progressive"]
        starts = [i for i in range(len(progressive) - 1) if progressive[i:i + 2] == b"\xff\xda"]
        self.assertGreater(len(starts), 3)
        files["dc-only"] = progressive[:starts[1]] + b"\xff\xd9"
        files["fewer-scans"] = progressive[:starts[3]] + b"\xff\xd9"
        for name, blob in files.items():
            path = self.path(f"{name}.jpg", blob)
            whole = djpeg_expected(path, (65535, 65535))
            self.assertEqual((len(whole), len(whole[0])), (height, width), name)
            # The crop at 1:1 is cut here; the zoomed view is averaged by the model.
            crop = [row[50:300] for row in whole[600:800]]
            zoomed = window(whole, (65535, 65535, 0, 0, 3), half_up)
            for keep, expected in (((65535, 65535), whole), ((250, 200, 50, 600, 1), crop),
                                   ((65535, 65535, 0, 0, 3), zoomed)):
                self.check(path, expected, ramp(), keep)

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


class TiffAndWebp(Decoded):
    def test_tiff_kinds_layouts_and_compressions(self):
        rng = random.Random(19)
        palette16 = [(rng.randrange(65536), rng.randrange(65536), rng.randrange(65536))
                     for _ in range(256)]
        palette8 = [(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                    for _ in range(256)]
        # name, bits, photometric, sample format, samples a pixel, colour map, sample maker
        kinds = [
            ("grey1", 1, 1, 1, 1, None, lambda: rng.randrange(2)),
            ("grey2", 2, 1, 1, 1, None, lambda: rng.randrange(4)),
            ("grey4", 4, 1, 1, 1, None, lambda: rng.randrange(16)),
            ("grey8", 8, 1, 1, 1, None, lambda: rng.randrange(256)),
            ("white1", 1, 0, 1, 1, None, lambda: rng.randrange(2)),
            ("white8", 8, 0, 1, 1, None, lambda: rng.randrange(256)),
            ("grey8-alpha", 8, 1, 1, 2, None, lambda: rng.randrange(256)),
            ("grey16", 16, 1, 1, 1, None, lambda: 30000 + rng.randrange(400)),
            ("white16", 16, 0, 1, 1, None, lambda: rng.randrange(65536)),
            ("int8", 8, 1, 2, 1, None, lambda: rng.randrange(-128, 128)),
            ("int16", 16, 1, 2, 1, None, lambda: rng.randrange(-500, 300)),
            ("uint32", 32, 1, 1, 1, None, lambda: 4000000000 + rng.randrange(90000)),
            ("int32", 32, 1, 2, 1, None, lambda: rng.randrange(-2 ** 31, 2 ** 31)),
            ("float32", 32, 1, 3, 1, None, lambda: rng.randrange(-4000, 9000) / 8),
            ("float64", 64, 1, 3, 1, None, lambda: rng.randrange(-4000, 9000) / 1024),
            ("palette1", 1, 3, 1, 1, palette16[:2], lambda: rng.randrange(2)),
            ("palette4", 4, 3, 1, 1, palette16[:16], lambda: rng.randrange(16)),
            ("palette8", 8, 3, 1, 1, palette16, lambda: rng.randrange(256)),
            ("palette8-8bit-map", 8, 3, 1, 1, palette8, lambda: rng.randrange(256)),
            ("rgb8", 8, 2, 1, 3, None, lambda: rng.randrange(256)),
            ("rgba8", 8, 2, 1, 4, None, lambda: rng.randrange(256)),
            ("rgb16", 16, 2, 1, 3, None, lambda: rng.randrange(65536)),
        ]
        for name, bits, photometric, fmt, spp, colormap, sample in kinds:
            for width, height in ((1, 1), (37, 23)):
                pixels = [[tuple(sample() for _ in range(spp)) for _ in range(width)]
                          for _ in range(height)]
                colours = 3 if photometric == 2 else 1
                layouts = [("strips", {"rows_per_strip": 3}), ("one-strip", {}),
                           ("tiles", {"tile": (16, 16)}), ("big-endian", {"order": ">"})]
                if spp > 1:
                    layouts += [("planes", {"planar": 2, "rows_per_strip": 5}),
                                ("planes-tiles", {"planar": 2, "tile": (16, 32)})]
                files = []
                for layout, options in layouts:
                    blob = make_tiff(width, height, pixels, bits, photometric, fmt,
                                     colormap=colormap, extra_samples=spp - colours, **options)
                    files.append(self.path(f"{name}-{layout}-{width}x{height}.tif", blob))
                plain = len(files)
                # libtiff's own compressions, strips and tiles, through tiffcp; a picture of
                # one pixel has no need of them.
                for compression in ("lzw", "zip", "packbits", "zstd", "lzma")[:5 * (width > 1)]:
                    target = self.path(f"{name}-{compression}-{width}x{height}.tif")
                    tiffcp(files[0], target, "-c", compression + (":2" if compression in (
                        "lzw", "zip") and bits >= 8 else ""))
                    files.append(target)
                if width > 1:
                    target = self.path(f"{name}-lzw-tiled-{width}x{height}.tif")
                    tiffcp(files[0], target, "-c", "lzw", "-t", "-w", "16", "-l", "16")
                    files.append(target)
                # Whole, cut, at an origin, and zoomed; each compression whole and at an origin.
                keeps = ((65535, 65535), (5, 4), (7, 5, 17, 3, 1), (9, 6, 3, 5, 3))
                for i, path in enumerate(files):
                    for keep in keeps[:1] if width == 1 else keeps if i < plain else keeps[::2]:
                        rows = tiff_expected(pixels, bits, photometric, fmt, keep, colormap)
                        self.check(path, rows, ramp(), keep)

    def test_tiff_jpeg_compressed_against_tiffcp(self):
        for name, spp in (("grey", 1), ("rgb", 3)):
            width, height = 61, 37
            samples = picture(width, height, spp, spp)
            pixels = [[tuple(samples[(y * width + x) * spp:(y * width + x + 1) * spp])
                       for x in range(width)] for y in range(height)]
            source = self.path(f"{name}-plain.tif", make_tiff(
                width, height, pixels, 8, 2 if spp == 3 else 1, rows_per_strip=8))
            for layout, options in (("strips", ["-r", "16"]),
                                    ("tiles", ["-t", "-w", "16", "-l", "16"])):
                path = self.path(f"{name}-jpeg-{layout}.tif")
                tiffcp(source, path, "-c", "jpeg", *options)
                plain = self.path(f"{name}-jpeg-{layout}-decoded.tif")
                tiffcp(path, plain, "-c", "none", "-s", "-r", str(height))
                with open(plain, "rb") as f:
                    w, h, ch, rows = read_plain_tiff(f.read())
                upright = [[grey(*row[3 * x:3 * x + 3]) if ch >= 3 else row[x]
                            for x in range(w)] for row in rows]
                for keep in ((65535, 65535), (20, 11), (9, 7, 33, 17, 1), (8, 5, 5, 4, 4)):
                    self.check_window(path, upright, keep)

    def test_tiff_no_data_orientation_and_big_strips(self):
        rng = random.Random(42)
        width, height = 9, 6
        nan = float("nan")
        floats = [[(nan if (x + y) % 7 == 0 else -9999.0 if (x * y) % 5 == 1
                    else rng.randrange(-800, 800) / 4,) for x in range(width)]
                  for y in range(height)]
        nodata = (42113, 2, b"-9999\0")
        ints = [[(-9999 if x == y else rng.randrange(100, 4000),) for x in range(width)]
                for y in range(height)]
        bytes8 = [[(255 if x == 2 else rng.randrange(10, 60),) for x in range(width)]
                  for y in range(height)]
        for orientation in range(1, 9):
            tags = [(274, 3, [orientation])]
            for name, bits, fmt, pixels, tile in (
                    ("float", 32, 3, floats, None), ("int16", 16, 2, ints, (16, 16)),
                    ("byte", 8, 1, bytes8, None)):
                no = b"255\0" if name == "byte" else nodata[2]
                blob = make_tiff(width, height, pixels, bits, 1, fmt, rows_per_strip=2,
                                 tile=tile, extra=tags + [(42113, 2, no)])
                path = self.path(f"{name}-o{orientation}.tif", blob)
                value = 255 if name == "byte" else -9999
                for keep in ((65535, 65535), (4, 3), (3, 2, 2, 1, 1), (3, 3, 1, 0, 2)):
                    rows = tiff_expected(pixels, bits, 1, fmt, keep, nodata=value,
                                         orientation=orientation)
                    self.check(path, rows, ramp(), keep)
            grey8 = [[(rng.randrange(256),) for x in range(width)] for y in range(height)]
            path = self.path(f"grey-o{orientation}.tif", make_tiff(
                width, height, grey8, extra=tags, tile=(16, 16)))
            for keep in ((65535, 65535), (4, 3), (2, 3, 3, 1, 1), (4, 4, 0, 1, 2)):
                self.check(path, tiff_expected(grey8, 8, 1, 1, keep, orientation=orientation),
                           ramp(), keep)
        # Strips over 1 MiB are read a row at a time, plain and compressed.
        width, height = 1100, 1000
        pixels = [[((x * 7 + y * 3) % 256,) for x in range(width)] for y in range(height)]
        plain = self.path("big-strip.tif", make_tiff(width, height, pixels))
        packed = self.path("big-strip-lzw.tif")
        tiffcp(plain, packed, "-c", "lzw", "-r", str(height))
        for path in (plain, packed):
            for keep in ((500, 40), (3, 1000), (40, 30, 700, 900, 1), (50, 40, 3, 5, 7)):
                self.check(path, tiff_expected(pixels, 8, 1, 1, keep), ramp(), keep)

    def test_webp_kinds_against_dwebp(self):
        for width, height in ((1, 1), (37, 23), (1100, 70)):
            rgb = picture(width, height, width, 3)
            source = self.path(f"s-{width}.ppm", make_pnm(6, width, height, 255, rgb))
            alpha = self.path(f"a-{width}.png", make_png(width, height, 6, 8, [
                [tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) + ((x * 9) % 256,)
                 for x in range(width)] for y in range(height)]))
            cases = [("lossy", source, ["-q", "70"]), ("lossy-sharp", source, ["-sharp_yuv"]),
                     ("lossy-alpha", alpha, ["-q", "60"]), ("lossless", source, ["-lossless"]),
                     ("lossless-alpha", alpha, ["-lossless", "-exact"]),
                     ("lossy-segments", source, ["-segments", "4", "-sns", "80", "-f", "60"])]
            for name, src, options in cases:
                path = self.path(f"{name}-{width}.webp")
                cwebp(src, path, *options)
                upright = dwebp_rows(path)
                # Windows at odd and even origins away from the edges crop the decoding there;
                # zoomed ones average blocks.
                for keep in ((65535, 65535), (500, 40), (17, 3), (9, 6, 3, 5, 1),
                             (7, 4, 10, 8, 1), (30, 9, 601, 21, 1), (20, 8, 5, 3, 3)):
                    self.check_window(path, upright, keep)

    def test_webp_exif_orientation_is_applied(self):
        width, height = 23, 14
        source = self.path("o.ppm", make_pnm(6, width, height, 255, picture(width, height, 3, 3)))
        vp8x = bytes([0x08, 0, 0, 0]) + (width - 1).to_bytes(3, "little") \
            + (height - 1).to_bytes(3, "little")
        for kind, options in (("lossy", ["-q", "80"]), ("lossless", ["-lossless"])):
            plain = self.path(f"o-{kind}.webp")
            cwebp(source, plain, *options)
            stored = dwebp_rows(plain)
            with open(plain, "rb") as f:
                data = next(c for c in webp_chunks(f.read()) if c[0] in (b"VP8 ", b"VP8L"))
            for orientation in range(1, 9):
                # Some writers lead the block with "Exif\0\0", as JPEG's APP1 segment does.
                exif = (b"Exif\0\0" if orientation % 2 else b"") + exif_block(
                    orientation, orientation > 4)
                body = b"WEBP" + riff_chunk(b"VP8X", vp8x) + riff_chunk(*data) \
                    + riff_chunk(b"EXIF", exif)
                path = self.path(f"o-{kind}-{orientation}.webp",
                                 b"RIFF" + struct.pack("<I", len(body)) + body)
                seen = upright(stored, orientation)
                for keep in ((65535, 65535), (9, 5), (7, 6, 5, 3, 1), (5, 4, 2, 1, 3)):
                    self.check_window(path, seen, keep)

    def test_webp_animation_shows_its_first_frame(self):
        width, height = 30, 20
        frames = []
        for i in range(3):
            rgb = picture(width, height, 7 + i, 3)
            frame = self.path(f"frame{i}.png", make_png(width, height, 2, 8, [
                [tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                for y in range(height)]))
            frames.append(frame)
        first = self.path("first.webp")
        cwebp(frames[0], first, "-lossless")
        animation = self.path("animation.webp")
        subprocess.run(["img2webp", "-lossless", *frames, "-o", animation], check=True,
                       timeout=60, capture_output=True)
        upright = dwebp_rows(first)
        for keep in ((65535, 65535), (9, 5), (6, 4, 7, 3, 2)):
            self.check_window(animation, upright, keep)
        # A first frame placed inside a larger canvas: the rest of the canvas is height 0.
        with open(first, "rb") as f:
            image = dict(webp_chunks(f.read()))[b"VP8L"]
        canvas_w, canvas_h, left, top = 50, 31, 6, 8
        vp8x = struct.pack("<B3x", 0x02) + (canvas_w - 1).to_bytes(3, "little") \
            + (canvas_h - 1).to_bytes(3, "little")
        anmf = b"".join(v.to_bytes(3, "little") for v in (left // 2, top // 2, width - 1,
                                                          height - 1, 100)) + b"\0"
        body = b"WEBP" + riff_chunk(b"VP8X", vp8x) + riff_chunk(b"ANIM", b"\0" * 6) \
            + riff_chunk(b"ANMF", anmf + riff_chunk(b"VP8L", image))
        placed = self.path("placed.webp", b"RIFF" + struct.pack("<I", len(body)) + body)
        canvas = [[0] * canvas_w for _ in range(canvas_h)]
        for y in range(height):
            canvas[top + y][left:left + width] = upright[y]
        for keep in ((65535, 65535), (10, 12), (8, 6, 3, 5, 1), (9, 9, 0, 0, 4)):
            self.check_window(placed, canvas, keep)


if __name__ == "__main__":
    # The reader's dump program, after the emulator that runs it when it is cross-built.
    only = []
    if sys.argv[1:2] == ["--only"]:
        only = [sys.argv[2]]
        del sys.argv[1:3]
    DUMP = sys.argv[1:]
    del sys.argv[1:]
    unittest.main(verbosity=1, argv=sys.argv[:1] + only)
