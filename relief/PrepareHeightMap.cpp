#include "ReliefState.h"

#include "Bitmap.h"
#include "Counter.h"
#include "Exceptions.h"
#include "FrameClock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace {

template <typename TVisit>
void ForEachHeight(TVisit Visit)
{
    // Column by column, as the map was first laid out; no result depends on the order.
    for (int Column = 0; Column < MapSize; ++Column)
        for (int Row = 0; Row < MapSize; ++Row)
            Visit(HeightRows[static_cast<std::size_t>(Row)][Column]);
}

// Both bitmaps are one read of the file, copied: the same bytes, at the cost of one decode. A file
// replaced or rewritten while it is read gives no version, and is read again, so that the heights
// never mix two versions; a file that keeps changing is given up on after a few tries.
constexpr int MaxReads = 4;

// The height every pixel had: the file's own value where deeper samples were stretched to bytes
// (all 0 then), else the byte. Whole values are written without a fraction.
std::string FlatValue(std::int32_t Byte, const std::optional<double>& Sample)
{
    if (!Sample)
        return std::to_string(Byte);
    char Text[32];
    const auto Written = std::to_chars(Text, Text + sizeof Text, *Sample);
    return std::string(Text, Written.ptr);
}

// Steps from the cut on, shared by the first view and every later one. A map of one height
// fails with EInvalidOp when FlatFails; otherwise it is left flat, all 0.
void StretchHeightMap(bool FlatFails)
{
    // A smaller picture is extended with index 0 at the bottom and right; those pixels are
    // heights like any other and take part in the stretch.
    HeightBitmap->SetHeight(MapSize);
    HeightBitmap->SetWidth(MapSize);
    OutputBitmap->SetHeight(MapSize);
    OutputBitmap->SetWidth(MapSize);

    for (int Row = 0; Row < MapSize; ++Row)
        HeightRows[static_cast<std::size_t>(Row)] = HeightBitmap->ScanLine(Row);
    for (int Row = 0; Row < MapSize; ++Row)
        OutputRows[static_cast<std::size_t>(Row)] = OutputBitmap->ScanLine(Row);

    std::int32_t LowSample = 2147483647;
    std::int32_t HighSample = -2147483647;
    ForEachHeight([&](std::uint8_t Height) {
        if (Height > HighSample)
            HighSample = Height;
        if (Height < LowSample)
            LowSample = Height;
    });

    ForEachHeight(
        [&](std::uint8_t& Height) { Height = static_cast<std::uint8_t>(Height - LowSample); });

    // 0 * 255 / 0 would be the first division; C++ floating point gives a NaN there instead of
    // failing, so the failure is raised by hand before any byte is stretched.
    const std::int32_t Difference = HighSample - LowSample;
    if (Difference == 0) {
        if (!FlatFails)
            return; // Every height is 0 after the shift: a flat map.
        throw EInvalidOp(SInvalidOp,
            "every pixel of the used " + std::to_string(MapSize) + " x " + std::to_string(MapSize)
                + " part is " + FlatValue(HighSample, HeightBitmap->FlatSample()),
            HeightBitmap->SourcePath());
    }
    // Only 256 heights exist, so each quotient is worked out once.
    std::array<std::uint8_t, 256> Stretched {};
    for (int V = 0; V <= Difference; ++V)
        Stretched[static_cast<std::size_t>(V)] = StretchValue(V, Difference);
    ForEachHeight([&](std::uint8_t& Height) { Height = Stretched[Height]; });
}

// The window of the first view: the top-left 500 x 500 at 1:1, or the one FirstWindow
// chooses for the picture's sides, which a read of its first pixel tells.
TPictureWindow FirstViewWindow()
{
    if (!FirstWindow)
        return { MapSize, MapSize };
    TBitmap Probe;
    Probe.SetLoadWindow({ 1, 1 });
    Probe.LoadFromFile(ImageFileName);
    return FirstWindow(std::max<std::int64_t>(Probe.FullWidth(), Probe.Width()),
        std::max<std::int64_t>(Probe.FullHeight(), Probe.Height()));
}

} // namespace

std::function<TPictureWindow(std::int64_t Width, std::int64_t Height)> FirstWindow;

namespace {

void Prepare()
{
    HeightBitmap = std::make_unique<TBitmap>();
    // It is cut to the first view below, so nothing else of the picture is read.
    HeightBitmap->SetLoadWindow(FirstViewWindow());

    for (int Reads = 1;; ++Reads) {
        HeightBitmap->LoadFromFile(ImageFileName);
        if (HeightBitmap->Version())
            break;
        if (Reads == MaxReads)
            throw EBitmapError(SReadError,
                "the file changed while it was read, " + std::to_string(MaxReads)
                    + " times in a row",
                HeightBitmap->SourcePath());
    }
    OutputBitmap = std::make_unique<TBitmap>(*HeightBitmap);

    StretchHeightMap(true);

    QueryPerformanceCounter(&LastFrameCount);
    QueryPerformanceFrequency(&CounterFrequency);
}

} // namespace

void PrepareHeightMap()
{
    try {
        Prepare();
    } catch (const std::bad_alloc&) {
        // Outside the reads, which say so themselves: making the bitmaps or extending them.
        const std::string Path = HeightBitmap && !HeightBitmap->SourcePath().empty()
            ? HeightBitmap->SourcePath()
            : ImageFileName;
        throw EOutOfMemory(SOutOfMemory, "memory ran out while the height map was made", Path);
    }
}

void PrepareView(TPicture&& Image, const std::string& SourcePath)
{
    auto Heights = std::make_unique<TBitmap>();
    auto Output = std::make_unique<TBitmap>();
    Heights->Assign(TPicture(Image), SourcePath);
    Output->Assign(std::move(Image), SourcePath);
    HeightBitmap = std::move(Heights);
    OutputBitmap = std::move(Output);
    StretchHeightMap(false);
}
