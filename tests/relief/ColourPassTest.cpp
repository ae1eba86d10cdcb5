// The colour pass, kernel by kernel: every byte through tables of every kind, at every length a
// row can end on within a vector, with and without keeping the bytes.
#include "ColourPass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs each available colour kernel over rows of bytes and checks that every output pixel is the
// table's entry for its byte. The tables are built once per test, then crossed with the row
// lengths and with keeping on or off. Output and kept bytes sit between guard elements, so a write
// outside the row shows up as well as a wrong colour inside it.
struct TTable {
    const char* What;
    std::array<std::uint32_t, 256> Colours {};
};

std::vector<TTable> Tables()
{
    std::vector<TTable> Result(4);
    Result[0].What = "grey ramp";
    Result[1].What = "colours of its own";
    Result[2].What = "short table, the rest black";
    Result[3].What = "every colour different in every byte";
    for (std::uint32_t I = 0; I < 256; ++I) {
        Result[0].Colours[I] = 0xFF000000u | I << 16 | I << 8 | I;
        // Multiplying by 7, an odd number, modulo 256 repeats no value, so the low byte differs
        // for every index.
        Result[1].Colours[I] = 0xFF000000u | I << 16 | (255 - I) << 8 | ((I * 7) & 0xFF);
        Result[2].Colours[I] = I < 5 ? 0xFF000000u | (I * 50) << 8 : 0xFF000000u;
        // The top byte varies too, unlike in the other tables, so a kernel that forces it to 0xFF
        // fails here. Index 1 gives 0x5B3D97E0.
        Result[3].Colours[I] = I * 0x01010101u ^ 0x5A3C96E1u;
    }
    return Result;
}

class ColourPass : public testing::TestWithParam<TColourKernel> { };

TEST_P(ColourPass, EveryByteTakesItsColourAndNothingElseIsWritten)
{
    if (!ColourKernelAvailable(GetParam()))
        GTEST_SKIP() << ColourKernelName(GetParam()) << " is not available on this processor";
    const TColourRow Row = ColourRowOf(GetParam());

    constexpr int Guard = 16;
    constexpr std::uint32_t GuardPixel = 0xDEADBEEF;
    constexpr std::uint8_t GuardByte = 0xA5;
    // 500 is a picture's row; the short ones end at every place within eight lanes and more.
    std::vector<int> Counts = { 500, 501, 1000 };
    for (int Count = 0; Count <= 40; ++Count)
        Counts.push_back(Count);

    for (const TTable& Table : Tables())
        for (int Count : Counts)
            for (bool Keeping : { false, true }) {
                // Every byte value at every position within a vector, starting off alignment.
                std::vector<std::uint8_t> In(static_cast<std::size_t>(Count) + 3);
                // The step 37 is odd, so any 256 neighbouring bytes hold every value once; rows of
                // 500 and more therefore look up the whole table.
                for (std::size_t I = 0; I < In.size(); ++I)
                    In[I] = static_cast<std::uint8_t>(I * 37 + static_cast<std::size_t>(Count));
                std::vector<std::uint32_t> Out(
                    static_cast<std::size_t>(Count + 2 * Guard), GuardPixel);
                std::vector<std::uint8_t> Keep(
                    static_cast<std::size_t>(Count + 2 * Guard), GuardByte);
                const std::uint8_t* Source = In.data() + 3;
                Row(Source, Out.data() + Guard, Count, Table.Colours.data(),
                    Keeping ? Keep.data() + Guard : nullptr);
                for (int I = 0; I < Count + 2 * Guard; ++I) {
                    // With Count 5, elements 16 to 20 are inside and the message numbers them 0 to
                    // 4; negative positions lie before the row.
                    const bool Inside = I >= Guard && I < Guard + Count;
                    const auto At = static_cast<std::size_t>(I);
                    const std::string Where = std::string(Table.What) + ", " + std::to_string(Count)
                        + " pixels, " + (Keeping ? "keeping" : "not keeping") + ", at "
                        + std::to_string(I - Guard);
                    ASSERT_EQ(Out[At], Inside ? Table.Colours[Source[I - Guard]] : GuardPixel)
                        << Where;
                    // Without keeping the kernel gets a null pointer, and the whole buffer must
                    // still hold the guard byte.
                    ASSERT_EQ(Keep[At], Inside && Keeping ? Source[I - Guard] : GuardByte) << Where;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, ColourPass, testing::ValuesIn(AllColourKernels),
    [](const testing::TestParamInfo<TColourKernel>& Info) {
        // GoogleTest accepts only unique names of letters, digits and underscores here, which
        // binds what ColourKernelName may return.
        return std::string(ColourKernelName(Info.param));
    });

} // namespace
