// Builds PNG and PGM/PPM files in memory for the reader tests, field by field, however hostile
// the fields. The PNG's data is stored uncompressed inside its zlib stream, so that a test
// knows where every pixel byte lies without a compressor.
#pragma once

#include "MakeBmp.h"

#include <cstdint>
#include <string>

void Put32Big(TBytes& Out, std::uint32_t Value);

// One chunk: length, type, data and the CRC over type and data.
TBytes PngChunk(const char* Type, const TBytes& Data);

struct TPngLayout {
    std::uint32_t Width = 1;
    std::uint32_t Height = 1;
    std::uint8_t Depth = 8;
    std::uint8_t ColourType = 0;
    std::uint8_t Interlace = 0;
    // The scanlines as libpng reads them, each starting with its filter byte.
    TBytes Scanlines;
    std::vector<std::uint32_t> Palette; // 0xRRGGBB; a PLTE chunk when not empty.
    TBytes BeforeData; // Chunks between the header and the data, as given.
};

TBytes MakePng(const TPngLayout& Layout);
// Where the last scanline byte lies in MakePng's file: a file cut before it cannot be read.
std::size_t PngLastPixelByte(const TPngLayout& Layout);

// "P5\n3 2\n255\n" and the samples, as given.
TBytes MakePnm(const std::string& Header, const TBytes& Samples);
