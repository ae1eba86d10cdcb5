// BmpReader: decodes the bytes of a BMP file into an 8-bit picture with a colour table.
// Maps to: nothing in Qt. Qt's reader reports success on truncated files and cannot give our
// messages, so this one is ours, plain C++, and takes bytes: opening the file is the caller's job.
// Every byte is untrusted. The reader never reads or writes out of bounds, never overflows a size
// and never allocates more than the file justifies; any failure is an EBitmapError carrying
// SReadError (the bytes run out) or SInvalidBitmap (they do not describe a picture we read).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// 8-bit files keep every pixel byte and the file's colour table. Other depths become an 8-bit
// grey picture, (299 R + 587 G + 114 B + 500) / 1000, with a grey-ramp colour table.
TBmpImage ReadBmp(std::span<const std::uint8_t> Bytes);
