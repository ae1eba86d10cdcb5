// Feeds arbitrary bytes to the WebP reader, keeping 500 x 500 as the program does.
#include "FuzzReader.h"
#include "WebpReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadWebp(TSpanSource(Bytes), Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // Decoding stops at the last kept row; the pixels of a small window are those of a larger.
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, false });
    return 0;
}
