// BmpReader: decodes a BMP file into an 8-bit picture with a colour table (Picture.h).
// Maps to: nothing in Qt, whose reader reports success on truncated files and cannot give our
// messages; plain C++, so that it is fuzzed on its own.
// Ours:
// - headers of 12, 40, 52, 56, 64, 108 and 124 bytes; 1, 4, 8, 16, 24 and 32 bits per pixel,
//   uncompressed, run-length (8 and 4 bits) or with bit masks (16 and 32 bits);
// - 8-bit pixels and their colour table kept as they are; other depths turned grey;
// - bytes from a TByteSource (opening the file is the caller's job): only those it decodes, the
//   kept rows in the file's order and announced ahead; every byte untrusted;
// - failures: EBitmapError, SReadError when the bytes run out, SInvalidBitmap when they are no
//   picture we read, the field and its value or the check that failed as the reason; the same
//   whatever is kept, but for the cap on a run-length picture kept beyond 2^26 pixels;
// - memory: the head (1162 bytes), one stored row of the kept columns or 64 KiB of run-length
//   data, and the kept window; never more than the file justifies. Time: in the file's size.
// Left out: JPEG, PNG, Huffman and 24-bit run-length data, 2 bits per pixel, top-down run-length
// data, alpha, colour spaces and profiles.
// Why the bounds hold, and why the rows are read as they are: doc/bmp-reader.md.
#pragma once

#include <cstdint>
#include <span>

#include "ByteSource.h"
#include "Picture.h"

// 8-bit files keep every pixel byte and the file's colour table. Other depths become an 8-bit
// grey picture, (299 R + 587 G + 114 B + 500) / 1000, with a grey-ramp colour table.
TPicture ReadBmp(const TByteSource& Source, TPictureWindow Keep = {});
TPicture ReadBmp(std::span<const std::uint8_t> Bytes, TPictureWindow Keep = {});
