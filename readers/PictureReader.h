// PictureReader: reads any picture kind we read, told by the file's first bytes, never by its
// name (Formats.h lists the kinds), so that a file of no kind we read fails as a BMP does.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstdint>
#include <span>

TPicture ReadPicture(const TByteSource& Source, TPictureWindow Keep = {});
TPicture ReadPicture(std::span<const std::uint8_t> Bytes, TPictureWindow Keep = {});
