// PngReader: every PNG colour type and depth, plain and interlaced, through libpng.
// Maps to: libpng's row-at-a-time reading. Ours: the bytes come from a TByteSource through a
// window of 64 KiB, libpng's failures and the source's become EBitmapError with a reason, and
// reading stops at the last kept row, so a file is decoded only down to it, across its whole
// width. Damage or a cut below the kept rows is not seen.
// Heights: a palette picture of any depth takes the grey of each index's entry by the rule
// (an index past the palette's end is black), as every colour picture becomes grey by the
// rule: an optimiser may order a palette any way, so its indices say nothing of brightness.
// Grey keeps its values (1, 2 and 4 bits widened to 0..255); 16-bit grey is stretched over the
// kept window; 16-bit colour becomes 8 bits per channel by round(v x 255 / 65535) first. Alpha,
// transparency, gamma and colour profiles are ignored.
// Bounds: sides over 65535 are refused before libpng sees them. Libpng holds two rows of the
// whole width. An interlaced picture is read pass by pass into the kept window, one row at a
// time, so its memory stays that of a plain one; as every pass must be decoded, it is refused
// above MaxInterlacedPixels.
// Why the bounds hold, and how the libraries' errors are kept from the C++: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstdint>

// 2^26, 8192 x 8192: about 0.4 s of decoding here.
inline constexpr std::int64_t MaxInterlacedPixels = std::int64_t { 1 } << 26;

TPicture ReadPng(const TByteSource& Source, TPictureWindow Keep = {});

// A PNG's header as libpng reads it (the chunks up to the image data): the stored sides, the
// depth and colour type, whether it is interlaced, and the orientation an eXIf before the data
// gives. Fails as ReadPng does.
struct TPngHead {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    int Depth = 0;
    int ColourType = 0;
    bool Interlaced = false;
    TOrientation Orientation = TOrientation::AsStored;
};
TPngHead ReadPngHead(const TByteSource& Source);
