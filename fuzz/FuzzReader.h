// The check every reader's fuzz target makes: arbitrary bytes may only fail with an
// EBitmapError, and a read keeping a small top-left window must agree with a read keeping more.
// A reader that decodes down to the last kept row (PNG, JPEG) may read a cut window where the
// larger read fails below it, but never the other way round; one that checks the whole file
// first (BMP) fails the same way whatever it keeps. A stretched picture (16-bit grey) has
// its pixels depend on the window, so only its sides and colours are compared.
#pragma once

#include "BmpReader.h"
#include "Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

// Each target's reader, for the fuzz entry point and the golden table of its corpus.
TPicture FuzzTargetRead(std::span<const std::uint8_t> Bytes, TPictureWindow Keep = {});

namespace FuzzReader {

struct TOutcome {
    std::optional<TPicture> Image;
    std::string Message;
    std::string Reason;
};

inline TOutcome Read(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    try {
        return { FuzzTargetRead(Bytes, Keep), "", "" };
    } catch (const EBitmapError& Failure) { // Expected; anything else is a bug.
        return { std::nullopt, Failure.what(), Failure.Reason() };
    }
}

inline bool SameCut(const TPicture& Whole, const TPicture& Cut, bool ComparePixels)
{
    if (Cut.Width != std::min(Whole.Width, Cut.Width) || Cut.Colours != Whole.Colours
        || Cut.Height != std::min(Whole.Height, Cut.Height))
        return false;
    for (int Row = 0; ComparePixels && Row < Cut.Height; ++Row)
        if (std::memcmp(Cut.Pixels.data() + static_cast<std::size_t>(Row) * Cut.Stride(),
                Whole.Pixels.data() + static_cast<std::size_t>(Row) * Whole.Stride(),
                static_cast<std::size_t>(Cut.Width))
            != 0)
            return false;
    return true;
}

struct TRules {
    TPictureWindow Whole; // What the larger read keeps.
    bool ReadsWholeFile = true; // Fails the same way whatever it keeps.
    bool Stretched = false;
    // Says what it found first in the samples it read: a larger window may meet another fault
    // first, though of the same kind (PNM's samples above maxval).
    bool ReasonOfItsWindow = false;
};

inline void Check(std::span<const std::uint8_t> Bytes, TRules Rules)
{
    TOutcome Whole = Read(Bytes, Rules.Whole);
    // Refused for its size when kept whole: a larger window stands in for the whole.
    if (Whole.Message == SInvalidBitmap && Whole.Reason.find("over the cap") != std::string::npos)
        Whole = Read(Bytes, { 300, 300 });
    const int Side = !Bytes.empty() ? 1 + Bytes.back() % 7 : 1;
    const TOutcome Cut = Read(Bytes, { Side, 1 + Side % 3 });
    const bool SameFailure = Whole.Message == Cut.Message && Whole.Reason == Cut.Reason;
    bool Agree = false;
    if (Whole.Image && Cut.Image)
        Agree = SameCut(*Whole.Image, *Cut.Image, !Rules.Stretched);
    else if (!Cut.Image)
        Agree = !Whole.Image
            && (SameFailure || (Rules.ReasonOfItsWindow && Whole.Message == Cut.Message));
    else
        Agree = !Rules.ReadsWholeFile;
    if (!Agree)
        std::abort();
}

} // namespace FuzzReader
