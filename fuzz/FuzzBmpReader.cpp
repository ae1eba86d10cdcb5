// Feeds arbitrary bytes to the BMP reader: the only acceptable failure is an EBitmapError. Each
// input is read whole and again keeping a small top-left window, which must fail the same way
// or give the same pixels and colours as the whole picture cut. A run-length picture too big to
// be kept whole is read keeping a larger window in place of the whole.
#include "BmpReader.h"
#include "FuzzReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadBmp(Bytes, Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzReader::Check({ Data, Size }, { {}, true, false });
    return 0;
}
