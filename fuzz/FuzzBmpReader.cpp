// Feeds arbitrary bytes to the BMP reader: the only acceptable failure is an EBitmapError. Each
// input is read whole and again keeping a small top-left window, which must fail the same way
// or give the same pixels and colours as the whole picture cut. A run-length picture too big to
// be kept whole is read keeping a larger window in place of the whole.
#include "BmpReader.h"
#include "Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct TOutcome {
    std::optional<TBmpImage> Image;
    std::string Message;
    std::string Reason;
};

TOutcome Read(std::span<const std::uint8_t> Bytes, TBmpWindow Keep)
{
    try {
        return { ReadBmp(Bytes, Keep), "", "" };
    } catch (const EBitmapError& Failure) { // Expected; anything else is a bug.
        return { std::nullopt, Failure.what(), Failure.Reason() };
    }
}

bool SameCut(const TBmpImage& Whole, const TBmpImage& Cut)
{
    if (Cut.Width != std::min(Whole.Width, Cut.Width) || Cut.Colours != Whole.Colours
        || Cut.Height != std::min(Whole.Height, Cut.Height))
        return false;
    for (int Row = 0; Row < Cut.Height; ++Row)
        if (std::memcmp(Cut.Pixels.data() + static_cast<std::size_t>(Row) * Cut.Stride(),
                Whole.Pixels.data() + static_cast<std::size_t>(Row) * Whole.Stride(),
                static_cast<std::size_t>(Cut.Width))
            != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::span<const std::uint8_t> Bytes(Data, Size);
    TOutcome Whole = Read(Bytes, {});
    if (Whole.Message == SInvalidBitmap && Whole.Reason.find("over the cap") != std::string::npos)
        Whole = Read(Bytes, { 300, 300 });
    const int Side = Size > 0 ? 1 + Data[Size - 1] % 7 : 1;
    const TOutcome Cut = Read(Bytes, { Side, 1 + Side % 3 });
    if (Whole.Message != Cut.Message || Whole.Reason != Cut.Reason
        || Whole.Image.has_value() != Cut.Image.has_value()
        || (Whole.Image && !SameCut(*Whole.Image, *Cut.Image)))
        std::abort();
    return 0;
}
