// Feeds arbitrary bytes to the TIFF reader, keeping 500 x 500 as the program does.
#include "FuzzReader.h"
#include "TiffReader.h"

#include <cstdint>

TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadTiff(TSpanSource(Bytes), Keep);
}

namespace {

// What the first directory's tags say about how a small read compares with a larger one.
struct THints {
    bool Stretched = false; // deeper or signed samples, or a no-data value
    bool Turned = false; // an orientation other than as stored
};

THints HintsOf(const std::uint8_t* Data, std::size_t Size)
{
    THints Hints;
    if (Size < 8 || (Data[0] != 'I' && Data[0] != 'M') || Data[2 + (Data[0] == 'M')] != 42) {
        Hints.Stretched = Hints.Turned = true; // BigTIFF, or no TIFF: compare only the sides
        return Hints;
    }
    const bool Little = Data[0] == 'I';
    const auto Get = [&](std::size_t At, int Bytes) -> std::uint32_t {
        std::uint32_t Value = 0;
        for (int I = 0; I < Bytes; ++I) {
            const std::uint32_t Byte = At + static_cast<std::size_t>(I) < Size
                ? Data[At + static_cast<std::size_t>(I)]
                : 0;
            Value |= Little ? Byte << (8 * I) : Byte << (8 * (Bytes - 1 - I));
        }
        return Value;
    };
    const std::size_t Directory = Get(4, 4);
    const std::uint32_t Count = Get(Directory, 2);
    for (std::uint32_t I = 0; I < Count && I < 4096; ++I) {
        const std::size_t Entry = Directory + 2 + 12 * std::size_t { I };
        const std::uint32_t Tag = Get(Entry, 2);
        const std::uint32_t Type = Get(Entry + 2, 2);
        // A first value of type SHORT sits at the start of the value field when it fits there.
        const std::uint32_t Values = Get(Entry + 4, 4);
        const std::uint32_t First = Type == 3 && Values <= 2 ? Get(Entry + 8, 2)
            : Type == 3                                      ? Get(Get(Entry + 8, 4), 2)
                                                             : Get(Entry + 8, 4);
        if ((Tag == 258 && First > 8) || (Tag == 339 && First != 1) || Tag == 42113)
            Hints.Stretched = true;
        if (Tag == 274 && First != 1)
            Hints.Turned = true;
    }
    return Hints;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const THints Hints = HintsOf(Data, Size);
    if (Hints.Turned) {
        // A turned picture's small window lies in other strips than the top-left of the
        // stored picture, so a larger read may meet a damaged strip first: each read only
        // has to fail cleanly.
        (void)FuzzReader::Read({ Data, Size }, { 500, 500 });
        (void)FuzzReader::Read({ Data, Size }, { 3, 2 });
        return 0;
    }
    FuzzReader::Check({ Data, Size }, { { 500, 500 }, false, Hints.Stretched });
    return 0;
}
