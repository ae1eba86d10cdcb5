// Picture: what every reader gives, an 8-bit picture with a colour table, and the window of it
// that a caller keeps.
// Maps to: QImage::Format_Indexed8's layout, so that TBitmap takes the buffer over as it is.
// Ours: RowStride, the one place the bytes per row are worked out; the kept window and a blank
// picture of its size, for every reader to cut the same way; the grey rule and the grey-ramp
// table, for every reader to turn colour into heights the same way.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Bytes per row of Width pixels: Width rounded up to a multiple of 4, as a device-independent
// bitmap stores it and as QImage wants it.
constexpr std::size_t RowStride(std::int64_t Width)
{
    return static_cast<std::size_t>(Width + 3) / 4 * 4;
}

struct TPicture {
    int Width = 0;
    int Height = 0;
    // 0xAARRGGBB, alpha always 0xFF. Entries the file does not give are opaque black.
    std::array<std::uint32_t, 256> Colours {};
    // Height rows of Stride() bytes, row 0 the top row as displayed. Fill bytes are 0.
    std::vector<std::uint8_t> Pixels;
    // The sides of the whole picture as seen (upright, once its orientation is applied),
    // whatever part of it was kept; 0 where a reader does not know them.
    std::int64_t FullWidth = 0;
    std::int64_t FullHeight = 0;
    // For a picture of deeper samples stretched to bytes whose kept part was one value: that
    // value, which the stretched bytes (all 0) no longer tell.
    std::optional<double> FlatSample;
    // Whether the heights are deeper samples stretched over the kept part's own extremes, so that
    // a pixel's height depends on the rest of the window kept, not on its block alone.
    bool Stretched = false;

    std::size_t Stride() const { return RowStride(Width); }
};

// How a picture's stored rows and columns are turned to be seen upright: the values of the EXIF
// orientation tag, 1 (as stored) to 8.
enum class TOrientation : std::uint8_t {
    AsStored = 1,
    MirroredLeftRight = 2,
    HalfTurn = 3,
    MirroredTopBottom = 4,
    Transposed = 5, // mirrored about the top-left to bottom-right diagonal
    QuarterTurnRight = 6, // stored turned a quarter to the left: turned right to be seen
    Transversed = 7, // mirrored about the other diagonal
    QuarterTurnLeft = 8,
};

// The part of the picture a caller keeps, in the upright picture's own pixels: from (Left, Top)
// on, Width x Height pixels of the result, each the mean of a Zoom x Zoom block of the picture
// (HeightGrid.h has the rule). A side that is shorter in the picture is kept as far as it goes.
// The default is the whole picture at 1:1; {0, 0, 500, 500, 1} is the top-left 500 x 500.
struct TPictureWindow {
    int Width = 65535;
    int Height = 65535;
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    int Zoom = 1;
};

// The sides of the result for a picture of Width x Height: the window, never more than the
// picture holds from the window's origin at its zoom.
inline TPictureWindow KeptSides(TPictureWindow Keep, std::int64_t Width, std::int64_t Height)
{
    const std::int64_t Zoom = std::max(1, Keep.Zoom);
    const auto Side = [&](std::int64_t Wanted, std::int64_t Has, std::int64_t From) {
        const std::int64_t Left = std::max<std::int64_t>(0, Has - std::max<std::int64_t>(0, From));
        return static_cast<int>(
            std::max<std::int64_t>(0, std::min(Wanted, (Left + Zoom - 1) / Zoom)));
    };
    return { Side(Keep.Width, Width, Keep.Left), Side(Keep.Height, Height, Keep.Top), Keep.Left,
        Keep.Top, static_cast<int>(Zoom) };
}

inline constexpr std::uint32_t OpaqueBlack = 0xFF000000;

// A picture of the kept sides, every pixel index 0, colours all opaque black.
inline TPicture BlankPicture(TPictureWindow Kept)
{
    TPicture Image;
    Image.Width = Kept.Width;
    Image.Height = Kept.Height;
    Image.Colours.fill(OpaqueBlack);
    Image.Pixels.assign(Image.Stride() * static_cast<std::size_t>(Kept.Height), 0);
    return Image;
}

// The grey of a colour, for every picture whose pixels are colours rather than heights.
inline std::uint8_t GreyFromRgb(std::uint32_t R, std::uint32_t G, std::uint32_t B)
{
    return static_cast<std::uint8_t>((299 * R + 587 * G + 114 * B + 500) / 1000);
}

// Entry N is grey N: the table of every picture whose bytes are brightness.
inline std::array<std::uint32_t, 256> GreyRampTable()
{
    std::array<std::uint32_t, 256> Ramp {};
    for (std::uint32_t I = 0; I < Ramp.size(); ++I)
        Ramp[I] = OpaqueBlack | I * 0x010101;
    return Ramp;
}
