// Feeds arbitrary bytes to the BMP reader: the only acceptable failure is an EBitmapError.
#include "BmpReader.h"
#include "Exceptions.h"

#include <cstddef>
#include <cstdint>

// clang-format off
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    try { (void)ReadBmp({ Data, Size }); } catch (const EBitmapError&) { } // Expected; anything else is a bug.
    return 0;
}
// clang-format on
