// Feeds arbitrary bytes to the PNG reader, keeping 500 x 500 as the program does.
#include "FuzzReader.h"
#include "PngReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadPng(TSpanSource(Bytes), Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // 16-bit grey (colour type 0 or 4) is stretched over the window.
    const bool Stretched = Size > 25 && Data[24] == 16 && (Data[25] == 0 || Data[25] == 4);
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, Stretched });
    return 0;
}
