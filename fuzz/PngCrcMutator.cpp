// libFuzzer's own mutations for the PNG target, then the chunks' CRCs set right (PngCrcs.h).
// One mutant in sixteen keeps the CRCs it was given, so that a wrong CRC's refusal is fuzzed too.
#include "PngCrcs.h"

#include <cstddef>
#include <cstdint>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* Data, std::size_t Size, std::size_t MaxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(
    std::uint8_t* Data, std::size_t Size, std::size_t MaxSize, unsigned int Seed)
{
    Size = LLVMFuzzerMutate(Data, Size, MaxSize);
    if (Seed % 16 != 0)
        PngCrcs::Restore(Data, Size);
    return Size;
}
