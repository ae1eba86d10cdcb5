/*
 * FormatOf picks the reader that decodes a source; bytes in memory become a source first.
 */
#include "PictureReader.h"

#include "Formats.h"

TPicture ReadPicture(const TByteSource& Source, TPictureWindow Keep)
{
    return FormatOf(Source).Read(Source, Keep);
}

TPicture ReadPicture(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadPicture(TSpanSource(Bytes), Keep);
}
