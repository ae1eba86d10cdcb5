// Feeds arbitrary bytes to the PNG reader, keeping 500 x 500 as the program does. A 16-bit grey
// picture is also given to the restart index: when it makes one, every window read through it
// must be what the reader gives, as a view read through it must be.
#include "FuzzReader.h"
#include "PngIndex.h"
#include "PngReader.h"

#include <cstdio>

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadPng(TSpanSource(Bytes), Keep);
}

namespace {

bool Same(const TPicture& One, const TPicture& Other)
{
    return One.Width == Other.Width && One.Height == Other.Height
        && One.FullWidth == Other.FullWidth && One.FullHeight == Other.FullHeight
        && One.Colours == Other.Colours && One.Pixels == Other.Pixels
        && One.FlatSample == Other.FlatSample && One.Stretched == Other.Stretched;
}

void CheckIndex(std::span<const std::uint8_t> Bytes)
{
    const TSpanSource Source(Bytes);
    // A window the input's last bytes choose, read while indexing and through the index.
    const std::uint8_t Last = Bytes.back();
    const TPictureWindow Chosen
        = { 1 + Last % 300, 1 + Last % 200, Last % 17, Last % 23, 1 + Last % 4 };
    const std::vector<TPictureWindow> Also = { Chosen };
    std::vector<TPicture> AlsoRead;
    // Room for a few places only, so that small inputs have more than their start.
    const std::optional<TPngIndex> Index = TPngIndex::Make(Source, 1 << 18, Also, &AlsoRead);
    if (!Index)
        return;
    for (const TPictureWindow& Window : { TPictureWindow { 500, 500 }, Chosen }) {
        const FuzzReader::TOutcome Direct = FuzzReader::Read(Bytes, Window);
        if (!Direct.Image || !Same(Index->Read(Source, Window), *Direct.Image)) {
            std::fputs("a window read through the index is not the reader's\n", stderr);
            std::abort();
        }
    }
    if (AlsoRead.size() != 1 || !Same(AlsoRead[0], *FuzzReader::Read(Bytes, Chosen).Image)) {
        std::fputs("a window read while indexing is not the reader's\n", stderr);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // 16-bit grey (colour type 0 or 4) is stretched over the window.
    const bool Stretched = Size > 25 && Data[24] == 16 && (Data[25] == 0 || Data[25] == 4);
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, Stretched });
    if (Stretched)
        CheckIndex({ Data, Size });
    return 0;
}
