// Builds BMP files in memory for the tests, so each case states its bytes next to its check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// Colour table entries as 0xRRGGBB.
std::vector<std::uint32_t> GreyRamp();

// An uncompressed 8-bit file with a 40-byte header, bottom-up as most writers store it.
// Rows are given top row first, Width bytes each.
TBytes MakeBmp(int Width, int Height, const std::vector<std::uint32_t>& Palette,
    const std::vector<TBytes>& Rows);

// Little-endian writers for tests that lay out a file by hand.
void Put16(TBytes& Out, std::uint32_t Value);
void Put32(TBytes& Out, std::uint32_t Value);

void WriteFile(const std::string& Path, const TBytes& Bytes);

// Any of the layouts the reader meets, for tests that need more than MakeBmp's one kind.
// Fields are written as given, however hostile; Pixels go in exactly as given, after the
// colour table (or at OffBits, when that points further on).
struct TBmpLayout {
    // 12 writes the OS/2 core header (16-bit width and height, 3-byte colour entries).
    std::uint32_t HeaderSize = 40;
    std::int32_t Width = 1;
    std::int32_t Height = 1; // Negative: rows stored top row first.
    std::uint16_t Planes = 1;
    std::uint16_t BitCount = 8;
    std::uint32_t Compression = 0;
    std::uint32_t ColoursUsed = 0;
    std::vector<std::uint32_t> Palette; // 0xRRGGBB, all of them written.
    // Written after a 40-byte header, inside a longer one (at 40, 44, 48); R, G, B.
    std::optional<std::array<std::uint32_t, 3>> Masks;
    std::optional<std::uint32_t> OffBits; // Default: the end of the colour table.
    TBytes Pixels;
};

TBytes BuildBmp(const TBmpLayout& Layout);

// Rows in the order given, each padded with zeros to a multiple of 4 bytes.
TBytes PadRows(const std::vector<TBytes>& Rows);
