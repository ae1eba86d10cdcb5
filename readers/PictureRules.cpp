/*
 * Turns a broken rule into an EBitmapError: both checks return quietly or throw through Fail, with
 * the offending numbers in the reason.
 */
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
    // Widened before multiplying: 65535 x 65535 is 4294836225, more than a 32-bit int holds.
    const auto Pixels
        = static_cast<std::uint64_t>(Kept.Width) * static_cast<std::uint64_t>(Kept.Height);
    // 8192 x 8192 is exactly the cap and passes; 8193 x 8192 throws.
    if (Pixels > static_cast<std::uint64_t>(MaxKeptPixels))
        Fail(SInvalidBitmap,
            "keeping " + Str(static_cast<std::uint64_t>(Kept.Width)) + " x "
                + Str(static_cast<std::uint64_t>(Kept.Height)) + " pixels of a " + Kind
                + " picture is over the cap of " + Str(MaxKeptPixels));
}

} // namespace PictureRules
