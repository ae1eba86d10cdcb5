/*
 * Shades a height map for one level in integers. ShadeRows picks the kernel, ShadeRowsWith makes
 * the level's plan, and ShadeRowsWithPlan hands both to the kernel's loop. The plan's exact table
 * comes first, because FitCorrection measures the multiply-add against it.
 */
#include "Shading.h"

#include "ShadePlan.h"

#include <cassert>
#include <cmath>

// Needs V in 0..Difference and Difference above 0. Halves go to even in the default rounding mode:
// 1 of 6 is 42.5 and gives 42.
std::uint8_t StretchValue(int V, int Difference)
{
    const long double Product = static_cast<long double>(V) * 255.0L;
    return static_cast<std::uint8_t>(std::lrint(Product / static_cast<long double>(Difference)));
}

namespace {

// Exact shading in integers: Round-half-to-even of Scaled / 1280 (Scaled is always positive).
std::uint8_t ShadeExact(int Height, int Level)
{
    // The formula times 1280, which clears its fractions. For heights and levels of 0..255 it runs
    // from 41600 to 236165, so the shades are 32..185 and fit a byte.
    const int Scaled = 204800 - 512 * Level + 5 * Height * (Level - 128);
    int Quotient = Scaled / 1280;
    const int Twice = 2 * (Scaled % 1280);
    if (Twice > 1280 || (Twice == 1280 && Quotient % 2 != 0))
        ++Quotient;
    return static_cast<std::uint8_t>(Quotient);
}

int HalfUp(const TShadePlan& Plan, int Height)
{
    return (Plan.Base + Plan.Gain * Height) >> 8;
}

} // namespace

TShadePlan MakeShadePlan(int Level)
{
    TShadePlan Plan;
    for (int H = 0; H < 256; ++H)
        Plan.Table[static_cast<std::size_t>(H)] = ShadeExact(H, Level);
    // The formula's constant part in 256ths, plus 128 so that the shift by 8 rounds: 1280 / 5 is
    // 256 and 640 / 5 is 128. It falls from 41088 at level 0 to 14976 at level 255, within 16
    // bits.
    Plan.Base = static_cast<std::uint16_t>((205440 - 512 * Level) / 5);
    Plan.Gain = static_cast<std::int8_t>(Level - 128);
    FitCorrection(Plan);
    return Plan;
}

void FitCorrection(TShadePlan& Plan)
{
    // Cleared first, so that a return without a fit leaves the plan to its table.
    Plan.Vector = Plan.Correct = false;
    Plan.CorrectMask = Plan.CorrectMatch = 0;
    // Which heights does half-up round one too high? Any other miss, and no correction helps.
    std::array<bool, 256> High {};
    int First = -1;
    for (int H = 0; H < 256; ++H) {
        const int Exact = Plan.Table[static_cast<std::size_t>(H)];
        const int Up = HalfUp(Plan, H);
        if (Up != Exact && Up != Exact + 1)
            return;
        High[static_cast<std::size_t>(H)] = Up != Exact;
        if (High[static_cast<std::size_t>(H)] && First < 0)
            First = H;
    }
    if (First < 0) {
        Plan.Vector = true;
        return;
    }
    // Tries the fewest low bits first. At level 0, height 3 is 158.5: exactly 158, but 159 by
    // half-up. Height 1 is 159.5 and gives 160 both ways, so mask 1 fails and mask 3 with match 3
    // fits.
    for (int Bits = 1; Bits <= 8; ++Bits) {
        const int Mask = (1 << Bits) - 1;
        bool Fits = true;
        for (int H = 0; H < 256 && Fits; ++H)
            Fits = High[static_cast<std::size_t>(H)] == ((H & Mask) == (First & Mask));
        if (Fits) {
            Plan.Vector = Plan.Correct = true;
            Plan.CorrectMask = static_cast<std::uint8_t>(Mask);
            Plan.CorrectMatch = static_cast<std::uint8_t>(First & Mask);
            return;
        }
    }
}

namespace {

void ShadeRowsPortable(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    for (int Row = 0; Row < MapSize; ++Row) {
        const std::uint8_t* In = HeightRows[Row];
        std::uint8_t* Out = OutputRows[Row];
        for (int Column = 0; Column < MapSize; ++Column)
            Out[Column] = Plan.Table[In[Column]];
    }
}

} // namespace

TShadeKernel BestShadeKernel()
{
    // Worked out on the first call and kept for later ones.
    static const TShadeKernel Best = BestKernel(AllShadeKernels);
    return Best;
}

void ShadeRowsWithPlan(TShadeKernel Kernel, const TShadePlan& Plan,
    const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    // Stands before the fallback, so the kernel asked for must be available even when the table
    // ends up used.
    assert(ShadeKernelAvailable(Kernel));
    if (!Plan.Vector)
        Kernel = TShadeKernel::Portable;
    switch (Kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case TShadeKernel::Avx2:
        ShadeRowsAvx2(Plan, HeightRows, OutputRows);
        return;
    case TShadeKernel::Ssse3:
        ShadeRowsSsse3(Plan, HeightRows, OutputRows);
        return;
    case TShadeKernel::Sse2:
        ShadeRowsSse2(Plan, HeightRows, OutputRows);
        return;
#endif
#if defined(__aarch64__)
    case TShadeKernel::Neon:
        ShadeRowsNeon(Plan, HeightRows, OutputRows);
        return;
#endif
    default:
        ShadeRowsPortable(Plan, HeightRows, OutputRows);
        return;
    }
}

void ShadeRowsWith(TShadeKernel Kernel, const std::uint8_t* const* HeightRows,
    std::uint8_t* const* OutputRows, int Level)
{
    assert(Level >= 0 && Level <= 255);
    ShadeRowsWithPlan(Kernel, MakeShadePlan(Level), HeightRows, OutputRows);
}

void ShadeRows(const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows, int Level)
{
    ShadeRowsWith(BestShadeKernel(), HeightRows, OutputRows, Level);
}
