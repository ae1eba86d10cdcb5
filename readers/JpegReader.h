// JpegReader: grey and colour JPEG, baseline and progressive, through libjpeg-turbo.
// Maps to: libjpeg's scanline reading with the accurate integer transform (ISLOW) and its
// default upsampling, so the pixels are those libjpeg's own djpeg gives. Ours: the bytes come
// from a TByteSource through a window of 64 KiB; libjpeg's errors and the source's become
// EBitmapError with a reason (a file that ends early is "Stream read error", where libjpeg
// would pad it with grey), its warnings are dropped, and reading stops at the last kept row,
// with only the kept columns (and a margin) run through the transform and colour conversion.
// Damage or a cut below the kept rows is not seen. EXIF orientation is not applied.
// Heights: grey keeps its samples; colour (YCbCr or RGB) becomes RGB, then grey by the rule.
// Refused with a reason: CMYK and YCCK, other component counts, arithmetic coding, samples
// other than 8 bits, lossless and hierarchical kinds, sides over 65535.
// Bounds: a sequential picture keeps a few rows of its whole width. One whose scans must all
// be held at once (progressive, or components in scans of their own) keeps every coefficient
// of the picture: it is refused before decoding when they would take over MaxJpegCoefficientBytes,
// and when it has more than MaxJpegScans scans. Once its scans are in, the pages of the
// coefficient rows passed are given back as its rows come out.
// Why the bounds hold, and how the libraries' errors are kept from the C++: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstdint>

// 256 MiB: a 4:2:0 colour photograph of about 89 megapixels, a grey one of 134.
inline constexpr std::uint64_t MaxJpegCoefficientBytes = std::uint64_t { 256 } << 20;
// Encoders write about 10; every scan passes over all of the picture's coefficients.
inline constexpr int MaxJpegScans = 200;

TPicture ReadJpeg(const TByteSource& Source, TPictureWindow Keep = {});
