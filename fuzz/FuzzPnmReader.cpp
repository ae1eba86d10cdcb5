// Feeds arbitrary bytes to the PBM, PGM, PPM and PAM reader, keeping 500 x 500 as the program
// does. Plain text is read only up to the last kept row, and a sample above maxval is found
// only in the rows read, so a cut window may read where a larger one fails.
#include "FuzzReader.h"
#include "PnmReader.h"

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadPnm(TSpanSource(Bytes), Keep);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // PGM and PAM may have 16-bit grey samples, stretched over the window; PPM never has.
    const bool Stretched = Size > 1 && (Data[1] == '2' || Data[1] == '5' || Data[1] == '7');
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, Stretched, true });
    return 0;
}
