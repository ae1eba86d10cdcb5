// TiffReader: the first page of a TIFF or BigTIFF, through libtiff.
// Maps to: libtiff's strip and tile reading (TIFFReadScanline, TIFFReadEncodedTile), so any
// compression the installed libtiff decodes is read, with libtiff reading through a
// TByteSource (TIFFClientOpen) where the bytes lie. Ours: only the strips or tiles that hold the
// kept window are read, their rows handed to a THeightGrid; libtiff's errors and the source's
// become EBitmapError with a reason, its warnings are dropped.
// Kinds: grey (min-is-black and min-is-white) of 1, 2, 4, 8 and 16 bits; palette of 1, 2, 4 and
// 8 bits; RGB of 8 and 16 bits, and JPEG-compressed YCbCr; 8-, 16- and 32-bit signed and
// unsigned integers and 32- and 64-bit floats in one sample; samples contiguous or in planes;
// extra samples (alpha) ignored.
// Heights: 1-, 2-, 4- and 8-bit grey keep their values (widened to 0..255; min-is-white turned
// over so that white is high); palette entries become grey by the rule, each 16-bit entry first
// rounded to 8 bits (a map whose entries are all below 256 is taken as 8-bit, as libtiff's own
// RGBA reader takes it); RGB becomes grey by the rule, 16-bit first rounded to 8 bits. 16-bit
// grey, every signed or 32-bit integer and every float are stretched from the kept window's own
// extremes; the GDAL_NODATA tag (42113) and NaN mark samples of no height (height 0, no part in
// the extremes), and an 8-bit grey picture with such a tag is stretched too, its no-data value
// left out. The orientation tag is applied.
// Refused with a reason: sides over 65535, CMYK, Lab and other photometrics, YCbCr that is not
// JPEG-compressed, compressions this libtiff does not decode, other depths and sample formats,
// rows over MaxTiffRowBytes, tiles over MaxTiffTileBytes, a band of tiles over MaxTiffBandBytes.
// Bounds: a stripped picture is read from the strips that hold the kept rows, each decoded whole
// up to 1 MiB, a row at a time when larger; a tiled one a tile at a time, only the tiles of the
// kept rows and columns, those of one band of tile rows held as heights. libtiff allocates at most MaxTiffAllocation at once.
// Why the bounds hold: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstdint>

// 16 MiB: 65535 pixels of 4 samples of 64 bits is 2 MiB.
inline constexpr std::uint64_t MaxTiffRowBytes = std::uint64_t { 16 } << 20;
// 64 MiB: a 2048 x 2048 tile of four 64-bit samples; writers use 256 x 256 or 512 x 512.
inline constexpr std::uint64_t MaxTiffTileBytes = std::uint64_t { 64 } << 20;
// 256 MiB of heights for the kept columns of one band of tiles.
inline constexpr std::uint64_t MaxTiffBandBytes = std::uint64_t { 256 } << 20;
// The most libtiff may allocate at once: a tile, a strip a codec decodes whole, a tag's values.
inline constexpr std::uint64_t MaxTiffAllocation = std::uint64_t { 128 } << 20;

TPicture ReadTiff(const TByteSource& Source, TPictureWindow Keep = {});
