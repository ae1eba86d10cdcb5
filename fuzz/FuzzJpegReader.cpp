// Feeds arbitrary bytes to the JPEG reader, keeping 500 x 500 as the program does.
#include "FuzzReader.h"
#include "JpegReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadJpeg(TSpanSource(Bytes), Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, false });
    return 0;
}
