"""Writes the three pictures the frame benchmark shows, all from the 8-bit sample: the sample
itself (a grey-ramp colour table), the same heights as a 24-bit file (which the reader turns
into greys with a grey ramp), and the same bytes with a colour table of their own.

Usage: make_pictures.py SAMPLE OUT_FOLDER   (writes OUT_FOLDER/{grey,24bit,colour}/vemora.bmp)
"""
import os
import struct
import sys


def main(sample, out):
    data = open(sample, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    header_size, width, height, _, bits = struct.unpack_from("<IiiHH", data, 14)
    assert bits == 8 and width > 0 and height > 0, "the sample is an 8-bit bottom-up picture"
    table = data[14 + header_size:offset]
    stride = (width + 3) & ~3
    rows = [data[offset + r * stride:offset + r * stride + width] for r in range(height)]

    def write(name, header_tail, table_bytes, pixel_rows, row_bytes):
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        padded = (row_bytes + 3) & ~3
        pixels = b"".join(r + bytes(padded - row_bytes) for r in pixel_rows)
        start = 14 + 40 + len(table_bytes)
        info = struct.pack("<IiiHH", 40, width, height, 1, header_tail[0]) + struct.pack(
            "<IIiiII", 0, len(pixels), 2835, 2835, header_tail[1], 0)
        with open(os.path.join(folder, "vemora.bmp"), "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", start + len(pixels), 0, 0, start))
            f.write(info + table_bytes + pixels)

    write("grey", (8, 256), table, rows, width)
    entries = [table[i * 4:i * 4 + 3] for i in range(len(table) // 4)]
    write("24bit", (24, 0), b"", [b"".join(entries[v] for v in r) for r in rows], width * 3)
    # A table far from any ramp, so that no shortcut for greys can apply.
    colours = b"".join(bytes(((i * 7) & 0xFF, 255 - i, i, 0)) for i in range(256))
    write("colour", (8, 256), colours, rows, width)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
