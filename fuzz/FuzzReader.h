// The check every reader's fuzz target makes: arbitrary bytes may only fail with an
// EBitmapError, and a read keeping a small top-left window must agree with a read keeping more.
// A reader that decodes down to the last kept row (PNG, JPEG) may read a cut window where the
// larger read fails below it, but never the other way round; one that checks the whole file
// first (BMP) fails the same way whatever it keeps. A stretched picture (16-bit grey) has
// its pixels depend on the window, so only its sides and colours are compared. A third read
// keeps a window at an origin and a zoom the input's last bytes choose: its pixels must be the
// rounded means of the larger read's greys over each block that read holds whole.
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
    if (Bytes.size() < 3 || !Whole.Image || Rules.Stretched)
        return;
    const TPictureWindow Zoomed { 1 + Bytes[Bytes.size() - 2] % 9, 1 + Bytes[Bytes.size() - 3] % 9,
        Bytes[Bytes.size() - 2] % 5, Bytes[Bytes.size() - 3] % 4, 1 + Bytes.back() % 4 };
    const TOutcome Part = Read(Bytes, Zoomed);
    if (!Part.Image) {
        if (Rules.ReadsWholeFile)
            std::abort();
        return;
    }
    const TPicture& From = *Whole.Image;
    const TPicture& Got = *Part.Image;
    if (Got.FullWidth != From.FullWidth || Got.FullHeight != From.FullHeight)
        std::abort();
    const bool AllOfIt = From.Width == From.FullWidth && From.Height == From.FullHeight;
    for (int J = 0; J < Got.Height; ++J)
        for (int I = 0; I < Got.Width; ++I) {
            const std::int64_t X = Zoomed.Left + std::int64_t { Zoomed.Zoom } * I;
            const std::int64_t Y = Zoomed.Top + std::int64_t { Zoomed.Zoom } * J;
            const std::int64_t Right = std::min<std::int64_t>(X + Zoomed.Zoom, From.FullWidth);
            const std::int64_t Bottom = std::min<std::int64_t>(Y + Zoomed.Zoom, From.FullHeight);
            if (!AllOfIt && (Right > From.Width || Bottom > From.Height))
                continue;
            std::uint64_t Sum = 0;
            std::uint64_t Count = 0;
            for (std::int64_t V = Y; V < Bottom; ++V)
                for (std::int64_t U = X; U < Right; ++U) {
                    const std::uint8_t Value
                        = From.Pixels[static_cast<std::size_t>(V) * From.Stride()
                            + static_cast<std::size_t>(U)];
                    // At 1:1 the values are kept as they are; zoomed, indices become greys
                    // (the grey of a grey-ramp entry is the entry itself).
                    const std::uint32_t Colour = From.Colours[Value];
                    Sum += Zoomed.Zoom == 1
                        ? Value
                        : GreyFromRgb(Colour >> 16 & 0xFF, Colour >> 8 & 0xFF, Colour & 0xFF);
                    ++Count;
                }
            if (Count == 0
                || Got.Pixels[static_cast<std::size_t>(J) * Got.Stride()
                       + static_cast<std::size_t>(I)]
                    != (2 * Sum + Count) / (2 * Count))
                std::abort();
        }
}

} // namespace FuzzReader
