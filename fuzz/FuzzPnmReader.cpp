// Feeds arbitrary bytes to the PGM and PPM reader, keeping 500 x 500 as the program does.
#include "FuzzReader.h"
#include "PnmReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadPnm(TSpanSource(Bytes), Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // A PGM may have 16-bit samples, stretched over the window; PPM never is.
    const bool Stretched = Size > 1 && Data[1] == '5';
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, true, Stretched });
    return 0;
}
