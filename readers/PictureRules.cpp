#include "PictureRules.h"

#include "Exceptions.h"

#include <algorithm>

namespace PictureRules {

void Fail(const char* Message, std::string Reason)
{
    throw EBitmapError(Message, std::move(Reason));
}

std::string Str(std::uint64_t Value)
{
    return std::to_string(Value);
}

void CheckSide(std::int64_t Value, const char* Side)
{
    if (Value <= 0 || Value > MaxSide)
        Fail(
            SInvalidBitmap, std::string(Side) + " " + std::to_string(Value) + " is not 1 to 65535");
}

void CheckCompressedKept(TPictureWindow Kept, const char* Kind)
{
    const auto Pixels
        = static_cast<std::uint64_t>(Kept.Width) * static_cast<std::uint64_t>(Kept.Height);
    if (Pixels > static_cast<std::uint64_t>(MaxKeptPixels))
        Fail(SInvalidBitmap,
            "keeping " + Str(static_cast<std::uint64_t>(Kept.Width)) + " x "
                + Str(static_cast<std::uint64_t>(Kept.Height)) + " pixels of a " + Kind
                + " picture is over the cap of " + Str(MaxKeptPixels));
}

TPicture StretchGrey16(std::span<const std::uint16_t> Samples, TPictureWindow Kept)
{
    TPicture Image = BlankPicture(Kept);
    Image.Colours = GreyRampTable();
    if (Samples.empty())
        return Image;
    const auto [LowAt, HighAt] = std::minmax_element(Samples.begin(), Samples.end());
    const std::uint32_t Low = *LowAt;
    const std::uint32_t Difference = *HighAt - Low;
    if (Difference == 0)
        return Image;
    // Exact integers: the quotient of two integers rounded half to even, as the height map's
    // floating-point stretch gives it for bytes.
    const auto Width = static_cast<std::size_t>(Kept.Width);
    const std::size_t Stride = Image.Stride();
    for (std::size_t Row = 0; Row < static_cast<std::size_t>(Kept.Height); ++Row)
        for (std::size_t Column = 0; Column < Width; ++Column) {
            const std::uint32_t Scaled = (Samples[Row * Width + Column] - Low) * 255u;
            std::uint32_t Quotient = Scaled / Difference;
            const std::uint32_t Twice = 2 * (Scaled % Difference);
            if (Twice > Difference || (Twice == Difference && Quotient % 2 == 1))
                ++Quotient;
            Image.Pixels[Row * Stride + Column] = static_cast<std::uint8_t>(Quotient);
        }
    return Image;
}

} // namespace PictureRules
