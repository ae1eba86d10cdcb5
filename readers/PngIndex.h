// TPngIndex: places in a PNG's compressed rows where decoding can start again, found in one whole
// read, so that a later window is decoded from the nearest place above its first row instead of
// from the picture's top.
// Maps to: zlib's inflate with Z_BLOCK, inflatePrime and inflateSetDictionary, the way zlib's
// own random-access example uses them. Ours: each place also keeps the unfiltered row above the
// first row that starts after it, which that row's filter refers to; rows are unfiltered here,
// not by libpng, and a long window is decoded by a few threads at once, each from its own place.
// Kept for: 16-bit grey pictures stored row by row (with or without alpha), whose heights are
// stretched over each window's own extremes, so that the whole picture's heights cannot be kept
// as bytes, and whose samples do not fit the memory a view may take.
// Trust: the index is made only when the whole file is exactly right as far as the rows go (every
// CRC of the data, every filter, the compressed data ending with the last row and with nothing
// after it), so that a window read through it is byte for byte what ReadPng gives. Anything else
// makes no index, and windows are then read by ReadPng, which says what is wrong.
#pragma once

#include "ByteSource.h"
#include "Picture.h"
#include "PngReader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TPngIndex {
public:
    // Reads the whole of Source and indexes it, with places spread so that together they take at
    // most MaxBytes. Empty for a picture the index is not kept for, for a file not exactly right,
    // or for a source that ends early. The windows Also are read in the same pass into AlsoRead,
    // each as Read would read it, so that the views wanted next cost no pass of their own.
    static std::optional<TPngIndex> Make(const TByteSource& Source, std::uint64_t MaxBytes,
        const std::vector<TPictureWindow>& Also = {}, std::vector<TPicture>* AlsoRead = nullptr);

    // The window, as ReadPng reads it from the same bytes: the caller makes sure they are still
    // those indexed (the file's version). Fails (EBitmapError) when the source ends early or its
    // data no longer decodes. Reads Source from a few threads at once.
    TPicture Read(const TByteSource& Source, TPictureWindow Keep) const;

    // What the places take.
    std::uint64_t Bytes() const;
    std::size_t Places() const { return Points.size(); }

    // Where the image data lies: the data of one IDAT chunk, at Offset in the file, and where it
    // starts in the compressed data, which runs on from chunk to chunk.
    struct TChunk {
        std::uint64_t Offset = 0;
        std::uint32_t Length = 0;
        std::uint64_t Start = 0;
    };
    // A place to start decoding again: the compressed byte In (and the Bits of the byte before
    // it still to read), the output Out it stands at, the 32 KiB of output before it, the first
    // row that starts at or after it, and that row's predecessor, unfiltered.
    struct TPoint {
        std::uint64_t In = 0;
        int Bits = 0;
        std::uint64_t Out = 0;
        std::vector<std::uint8_t> Window;
        std::int64_t FirstRow = 0;
        std::vector<std::uint8_t> Above;
    };

private:
    std::vector<std::uint16_t>& SamplesOf(
        const std::uint8_t* Pixels, std::int64_t First, std::vector<std::uint16_t>& Samples) const;

    TPngHead Head;
    std::size_t PixelBytes = 0; // 2 for grey, 4 with alpha
    std::size_t RowBytes = 0; // unfiltered, without the filter byte
    std::vector<TChunk> Chunks;
    std::vector<TPoint> Points;
};
