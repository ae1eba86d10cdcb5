// WebpReader: lossy and lossless WebP, plain or extended, and an animation's first frame,
// through libwebp.
// Maps to: libwebp's incremental decoder with its cropping, fed the picture's own VP8 or VP8L
// data. Ours: the file's chunks are walked here, a chunk header at a time, so that nothing
// reads the whole file (libwebp's demuxer would want all of it in memory); only the stored
// rectangle the kept window needs is decoded, with a margin of two pixels where the picture
// goes on, so that the colour upsampling at its edges sees the neighbours it sees in the whole
// picture; decoding stops at its last row, so damage or a cut below it is not seen. The
// orientation of the EXIF chunk is applied.
// Heights: grey by the rule; alpha is ignored and never decoded. An animation is shown as its
// first frame over a canvas of height 0 where that frame does not reach.
// Refused with a reason: a file with no picture data, a canvas whose picture data is of other
// sides, a frame outside its canvas, a decoded rectangle over MaxWebpDecodedPixels.
// Bounds: the chunk walk reads 8 bytes a chunk, at most MaxWebpChunks of them. libwebp holds a
// few rows of the lossy picture's whole width; a lossless picture's pixels it holds whole, but
// touches them only down to the last decoded row. The decoded rectangle is held as RGB.
// Why the bounds hold: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstdint>

// As many as the kept window of any reader may have (PictureRules::MaxKeptPixels).
inline constexpr std::int64_t MaxWebpDecodedPixels = std::int64_t { 1 } << 26;
// Encoders write a handful; an animation one a frame.
inline constexpr std::uint64_t MaxWebpChunks = std::uint64_t { 1 } << 16;

TPicture ReadWebp(const TByteSource& Source, TPictureWindow Keep = {});
