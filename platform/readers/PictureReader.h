// PictureReader: reads any picture kind we read, told by the file's first bytes, never by its
// name: PNG, JPEG, binary PGM and PPM go to their readers, everything else to the BMP reader,
// so that a file of no kind we read fails as a BMP does.
#pragma once

#include "BmpReader.h"
#include "ByteSource.h"

enum class TPictureKind { Bmp, Png, Jpeg, Pnm };

TPictureKind KindOf(const TByteSource& Source);
TBmpImage ReadPicture(const TByteSource& Source, TBmpWindow Keep = {});
TBmpImage ReadPicture(std::span<const std::uint8_t> Bytes, TBmpWindow Keep = {});
