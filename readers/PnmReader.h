// PnmReader: binary PGM and PPM (P5, P6) with any maxval from 1 to 65535.
// Maps to: nothing in a library; the format is a short text header and raw samples, so the
// reader seeks to each kept row as the BMP reader does, and its time does not grow with the
// picture's height. The whole raster must be in the file, kept or not.
// Heights: PGM with maxval up to 255 keeps its samples; a larger maxval gives 16-bit samples,
// stretched over the kept window by THeightGrid. PPM samples become 8 bits,
// round(v x 255 / maxval), then grey by the rule. Samples above maxval count as maxval.
// Left out, refused with a reason: plain (text) PBM, PGM and PPM, binary PBM, PAM.
// Why the bounds hold, and how libraries' errors are kept from the C++: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

TPicture ReadPnm(const TByteSource& Source, TPictureWindow Keep = {});
