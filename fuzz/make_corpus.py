#!/usr/bin/env python3
"""Writes the fuzz seeds: one small file for each header kind, depth, compression and escape
the reader knows, so mutation starts next to every branch instead of having to find it.

What the reader makes of each seed is in ../golden-bmp.tsv, which the corpus replay checks; after
changing a seed, write the table again with `replay_bmpreader --write-golden fuzz/corpus-bmp` and
review the difference before committing it."""

import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-bmp")


def info_header(size, width, height, bits, compression=0, colours_used=0, masks=None, image_size=0):
    out = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size,
                      2835, 2835, colours_used, 0)
    if masks and size >= 52:
        out += struct.pack("<III", *masks)
    out = out.ljust(size, b"\0")
    if masks and size == 40:
        out += struct.pack("<III", *masks)
    return out


def core_header(width, height, bits):
    return struct.pack("<IHHHH", 12, width, height, 1, bits)


def palette(count, core=False):
    out = b""
    for i in range(count):
        b, g, r = (i * 37) & 0xFF, (i * 91 + 17) & 0xFF, (255 - i * 13) & 0xFF
        out += bytes([b, g, r]) if core else bytes([b, g, r, 0])
    return out


def bmp(header, table, pixels, off_bits=None):
    start = 14 + len(header) + len(table)
    off = start if off_bits is None else off_bits
    body = header + table
    gap = b"\0" * max(0, off - start)
    return b"BM" + struct.pack("<IHHI", 14 + len(body) + len(gap) + len(pixels), 0, 0, off) \
        + body + gap + pixels


def rows(width, height, bits, seed=1):
    """Uncompressed rows, each padded to 4 bytes, with a pattern that varies by row and column."""
    stride = (width * bits + 31) // 32 * 4
    used = (width * bits + 7) // 8
    out = b""
    for y in range(height):
        row = bytes(((x * 29 + y * 53 + seed * 7) & 0xFF) for x in range(used))
        out += row + b"\0" * (stride - used)
    return out


def seeds():
    yield "core-8bit", bmp(core_header(5, 3, 8), palette(256, core=True), rows(5, 3, 8))
    yield "core-1bit", bmp(core_header(9, 2, 1), palette(2, core=True), rows(9, 2, 1))
    yield "core-4bit-short-table", bmp(core_header(3, 2, 4), palette(5, core=True), rows(3, 2, 4))
    yield "core-24bit", bmp(core_header(3, 2, 24), b"", rows(3, 2, 24))
    for size in (40, 52, 56, 64, 108, 124):
        yield f"info{size}-8bit", bmp(info_header(size, 3, 2, 8, colours_used=16), palette(16),
                                      rows(3, 2, 8))
    yield "info40-8bit-topdown", bmp(info_header(40, 4, -3, 8), palette(256), rows(4, 3, 8))
    yield "info40-8bit-odd-width", bmp(info_header(40, 7, 2, 8, colours_used=4), palette(4),
                                       rows(7, 2, 8))
    yield "info40-8bit-offset-in-header", bmp(info_header(40, 2, 2, 8, colours_used=2), palette(2),
                                              rows(2, 2, 8), off_bits=20)
    yield "info40-8bit-offset-past-table", bmp(info_header(40, 2, 2, 8, colours_used=2),
                                               palette(2), rows(2, 2, 8), off_bits=80)
    yield "info40-8bit-last-fill-missing", bmp(info_header(40, 3, 2, 8, colours_used=2), palette(2),
                                               rows(3, 2, 8)[:-1])
    yield "info40-1bit", bmp(info_header(40, 13, 3, 1), palette(2), rows(13, 3, 1))
    yield "info40-4bit", bmp(info_header(40, 5, 2, 4), palette(16), rows(5, 2, 4))
    yield "info40-4bit-topdown", bmp(info_header(40, 5, -2, 4, colours_used=3), palette(3),
                                     rows(5, 2, 4))
    yield "info40-16bit", bmp(info_header(40, 3, 2, 16), b"", rows(3, 2, 16))
    yield "info40-24bit", bmp(info_header(40, 3, 2, 24), b"", rows(3, 2, 24))
    yield "info40-24bit-with-table", bmp(info_header(40, 2, 2, 24, colours_used=2), palette(2),
                                         rows(2, 2, 24))
    yield "info40-32bit-topdown", bmp(info_header(40, 2, -2, 32), b"", rows(2, 2, 32))
    masks565 = (0xF800, 0x07E0, 0x001F)
    yield "info40-16bit-bitfields-565", bmp(info_header(40, 3, 2, 16, 3, masks=masks565), b"",
                                            rows(3, 2, 16))
    yield "info52-16bit-bitfields", bmp(info_header(52, 2, 2, 16, 3, masks=(0x7C00, 0x3E0, 0x1F)),
                                        b"", rows(2, 2, 16))
    yield "info56-32bit-bitfields", bmp(info_header(56, 2, 2, 32, 3,
                                                    masks=(0x3FF00000, 0xFFC00, 0x3FF)),
                                        b"", rows(2, 2, 32))
    yield "info108-32bit-bitfields-holes", bmp(info_header(108, 2, 1, 32, 3,
                                                           masks=(0xF0F00000, 0, 0xFFFFFFFF)),
                                               b"", rows(2, 1, 32))
    yield "info124-16bit-bitfields", bmp(info_header(124, 2, -2, 16, 3, masks=masks565), b"",
                                         rows(2, 2, 16))

    # RLE8: runs, end of line, delta, absolute with padding, a run clipped at the row end.
    rle8 = bytes([3, 1, 0, 0, 0, 3, 4, 5, 6, 0, 0, 0, 9, 2, 0, 2, 1, 1, 2, 7, 0, 1])
    yield "rle8-escapes", bmp(info_header(40, 4, 4, 8, 1, colours_used=10), palette(10), rle8)
    yield "rle8-delta-past-last-row", bmp(info_header(40, 3, 2, 8, 1, colours_used=4), palette(4),
                                          bytes([2, 1, 0, 2, 0, 5]))
    yield "rle8-eol-past-last-row", bmp(info_header(40, 3, 1, 8, 1, colours_used=4), palette(4),
                                        bytes([0, 4, 1, 2, 3, 1, 0, 0]))
    rle4 = bytes([5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 2, 1, 0, 0, 1])
    yield "rle4-escapes", bmp(info_header(40, 5, 3, 4, 2), palette(16), rle4)
    yield "rle4-delta-and-clip", bmp(info_header(64, 3, 3, 4, 2, colours_used=8), palette(8),
                                     bytes([0, 2, 2, 1, 9, 0xAB, 0, 0, 0, 3, 0xCD, 0xE0, 0, 1]))

    # Refusals, so that mutation also starts next to each kind of failure.
    good = bmp(info_header(40, 3, 2, 8, colours_used=4), palette(4), rows(3, 2, 8))
    yield "fail-pixels-cut-short", good[:-3]
    yield "fail-no-bm", b"MB" + good[2:]
    yield "fail-header-size-16", good[:14] + struct.pack("<I", 16) + good[18:]
    yield "fail-compression-png", bmp(info_header(40, 3, 2, 8, 5, colours_used=4), palette(4),
                                      rows(3, 2, 8))
    yield "fail-rle8-no-end", bmp(info_header(40, 4, 2, 8, 1, colours_used=4), palette(4),
                                  bytes([2, 1, 0, 0, 3, 2]))
    yield "fail-rle-top-down", bmp(info_header(40, 4, -2, 8, 1, colours_used=4), palette(4),
                                   bytes([0, 1]))
    yield "fail-13-bytes", good[:13]
    yield "fail-header-124-cut-short", (good[:14] + struct.pack("<I", 124) + good[18:])[:100]
    yield "fail-planes-2", good[:26] + struct.pack("<H", 2) + good[28:]
    yield "fail-width-0", bmp(info_header(40, 0, 2, 8, colours_used=4), palette(4), rows(3, 2, 8))
    yield "fail-height-65536", bmp(info_header(40, 3, -65536, 8, colours_used=4), palette(4),
                                   rows(3, 2, 8))
    yield "fail-2bit", bmp(info_header(40, 3, 2, 2, colours_used=4), palette(4), rows(3, 2, 2))
    # Each compression a depth does not go with, so that every name in the reasons is met.
    for name, size, bits, compression in (("rle4-8bit", 40, 8, 2), ("rle8-4bit", 40, 4, 1),
                                          ("bitfields-8bit", 40, 8, 3),
                                          ("huffman-os2", 64, 16, 3), ("jpeg", 40, 8, 4),
                                          ("rle24-os2", 64, 24, 4),
                                          ("alpha-bitfields", 56, 32, 6),
                                          ("compression-7", 40, 8, 7)):
        yield f"fail-{name}", bmp(info_header(size, 2, 2, bits, compression, colours_used=4),
                                  palette(4), rows(2, 2, bits))
    yield "fail-rle8-absolute-cut-short", bmp(info_header(40, 4, 2, 8, 1, colours_used=4),
                                              palette(4), bytes([0, 5, 1, 2]))
    # 2^26 + 1 pixels: refused kept whole, read through a window.
    yield "rle8-over-the-cap", bmp(info_header(40, 41605, 1613, 8, 1, colours_used=4), palette(4),
                                   bytes([0, 2, 0, 255] * 6 + [0, 2, 0, 82, 9, 3, 0, 1]))


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in seeds():
        assert len(data) < 4096, name
        with open(os.path.join(HERE, name + ".bmp"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
