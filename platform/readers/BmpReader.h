// BmpReader: decodes a BMP file into an 8-bit picture with a colour table.
// Maps to: nothing in Qt. Qt's reader reports success on truncated files and cannot give our
// messages, so this one is ours, plain C++, and takes its bytes from a TByteSource: opening the
// file is the caller's job. Every byte is untrusted. The reader never reads or writes out of
// bounds and never overflows a size; any failure is an EBitmapError carrying SReadError (the
// bytes run out) or SInvalidBitmap (they do not describe a picture we read), with the header
// field and its value, or the check that failed, as its reason.
//
// Bounds: the reader asks the source only for the bytes it decodes, and holds at once no more
// than the headers and colour table (at most 1162 bytes), one stored row of the kept columns
// (at most 4 x 65535 bytes) or a 64 KiB window of run-length data, and the result. The result
// is the kept window: Keep's sides at most, and never more than the file's picture. An
// uncompressed picture is only allocated once the source's size shows that all of its pixels
// are there, so it never takes more than about 8 bytes for each byte of the file (1 bit per
// pixel); a run-length one, which a few bytes can claim, is refused beyond 2^26 pixels. So a
// caller that keeps 500 x 500, as the program does, allocates under 600 kB for any file, and an
// allocation failure cannot come out of a load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ByteSource.h"

struct TBmpImage {
    int Width = 0;
    int Height = 0;
    // Bytes per row: Width rounded up to a multiple of 4, as a device-independent bitmap stores
    // it, so that TBitmap can take the buffer over without copying. Fill bytes are 0.
    std::size_t Stride = 0;
    // 0xAARRGGBB, alpha always 0xFF. Entries the file does not give are opaque black.
    std::array<std::uint32_t, 256> Colours {};
    // Height rows of Stride bytes, row 0 the top row as displayed.
    std::vector<std::uint8_t> Pixels;
};

// The part of the picture a caller keeps: its top-left Width x Height. A side that is shorter
// in the file is kept whole. Every check is made on the whole file all the same, so a file that
// fails, fails with the same message and reason whatever is kept.
struct TBmpWindow {
    int Width = 65535;
    int Height = 65535;
};

// 8-bit files keep every pixel byte and the file's colour table. Other depths become an 8-bit
// grey picture, (299 R + 587 G + 114 B + 500) / 1000, with a grey-ramp colour table.
TBmpImage ReadBmp(const TByteSource& Source, TBmpWindow Keep = {});
TBmpImage ReadBmp(std::span<const std::uint8_t> Bytes, TBmpWindow Keep = {});
