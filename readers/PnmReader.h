// PnmReader: the Netpbm family, PBM, PGM and PPM both binary (P4, P5, P6) and plain text (P1,
// P2, P3), and PAM (P7) of TUPLTYPE GRAYSCALE, RGB, BLACKANDWHITE and their _ALPHA kinds (or
// none, the depth saying which), with any maxval from 1 to 65535.
// Maps to: nothing in a library; the format is a short text header and raw samples, so the
// reader seeks to each kept row of a binary picture as the BMP reader does, and its time does
// not grow with the picture's height; the whole raster must be in the file, kept or not. Plain
// text has no fixed place for a row: its samples are read in order up to the last kept row,
// once each, and not after it.
// Heights: PBM's 1 is black, height 0, and its 0 is 255 (PAM's BLACKANDWHITE the other way
// round, as that format has it). PGM and grey PAM with maxval up to 255 keep their samples; a
// larger maxval gives 16-bit samples, stretched over the kept window by THeightGrid. PPM and
// RGB PAM samples become 8 bits, round(v x 255 / maxval), then grey by the rule. Alpha is left
// out. A sample above maxval in a row that is read is refused, as Netpbm refuses such a file.
// Left out, refused with a reason: PAM of other tuple types or depths.
// Why the bounds hold, and how libraries' errors are kept from the C++: doc/readers.md.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

TPicture ReadPnm(const TByteSource& Source, TPictureWindow Keep = {});
