// The shading and stretch arithmetic over its whole domain, against exact integer answers.
#include "Oracle.h"
#include "ShadeFormula.h"
#include "ShadePlan.h"
#include "Shading.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// A whole map whose byte I is height I % 256, so that pixel H of the output is height H's shade,
// with the row tables the kernels take.
struct TEveryHeightMap {
    std::vector<std::uint8_t> Heights = std::vector<std::uint8_t>(MapSize * MapSize);
    std::vector<std::uint8_t> Output = std::vector<std::uint8_t>(MapSize * MapSize);
    std::array<const std::uint8_t*, MapSize> In {};
    std::array<std::uint8_t*, MapSize> Out {};

    TEveryHeightMap()
    {
        for (int Row = 0; Row < MapSize; ++Row) {
            In[Row] = Heights.data() + Row * MapSize;
            Out[Row] = Output.data() + Row * MapSize;
        }
        for (std::size_t I = 0; I < Heights.size(); ++I)
            Heights[I] = static_cast<std::uint8_t>(I % 256);
    }
};

TEST(Shade, ExtendedPrecisionFormulaIsExactForEveryHeightAndLevel)
{
    int Halves = 0;
    for (int Level = 0; Level < 256; ++Level)
        for (int Height = 0; Height < 256; ++Height) {
            ASSERT_EQ(ShadeValue(Height, Level), ExpectedShade(Height, Level))
                << "h=" << Height << " L=" << Level;
            // 1280 * value = 204800 - 512 L + 5 h (L - 128); a half leaves 640 over.
            Halves += (204800 - 512 * Level + 5 * Height * (Level - 128)) % 1280 == 640;
        }
    // The tie rule is only exercised if halves occur: 292 of the pairs are exact halves.
    EXPECT_EQ(Halves, 292);
}

TEST(Stretch, ExtendedPrecisionFormulaIsExactForEveryValueAndDifference)
{
    for (int Difference = 1; Difference < 256; ++Difference)
        for (int V = 0; V <= Difference; ++V)
            ASSERT_EQ(StretchValue(V, Difference), ExpectedStretch(V, Difference))
                << "v=" << V << " d=" << Difference;
}

// The vector kernels take the plan's multiply-add and correction on trust, with nothing to
// fall back on: worked out one height at a time here, they must give the exact shade.
TEST(Shade, EveryLevelHasAnExactIntegerPlan)
{
    for (int Level = 0; Level < 256; ++Level) {
        const TShadePlan Plan = MakeShadePlan(Level);
        EXPECT_EQ(Plan.Gain, Level - 128) << "L=" << Level;
        EXPECT_TRUE(Plan.Vector) << "L=" << Level;
        for (int Height = 0; Height < 256; ++Height) {
            const int HalfUp = (Plan.Base + Plan.Gain * Height) >> 8;
            const bool Corrected = Plan.Correct && (Height & Plan.CorrectMask) == Plan.CorrectMatch;
            ASSERT_EQ(HalfUp - int { Corrected }, ExpectedShade(Height, Level))
                << "h=" << Height << " L=" << Level;
            ASSERT_EQ(Plan.Table[static_cast<std::size_t>(Height)], ExpectedShade(Height, Level))
                << "h=" << Height << " L=" << Level;
        }
    }
}

// Should the multiply-add ever miss in a way no mask corrects, the vector kernels must not
// shade with it: the plan says so, and every kernel then gives the table's bytes.
TEST(Shade, APlanNoCorrectionFitsIsShadedThroughItsTable)
{
    struct TCase {
        const char* What;
        int Height;
        int Change;
    };
    const std::vector<TCase> Cases = {
        { "two neighbours one too high", 3, -1 },
        { "one height two too high", 10, -2 },
        { "one height too low", 200, +1 },
    };
    TEveryHeightMap Map;
    // Level 128 is one flat grey without halves, so each change is the only miss.
    const TShadePlan Good = MakeShadePlan(128);
    ASSERT_TRUE(Good.Vector);
    ASSERT_FALSE(Good.Correct);
    for (const TCase& Case : Cases) {
        TShadePlan Plan = Good;
        Plan.Table[static_cast<std::size_t>(Case.Height)] = static_cast<std::uint8_t>(
            Plan.Table[static_cast<std::size_t>(Case.Height)] + Case.Change);
        if (Case.Height == 3)
            Plan.Table[4] = static_cast<std::uint8_t>(Plan.Table[4] + Case.Change);
        FitCorrection(Plan);
        EXPECT_FALSE(Plan.Vector) << Case.What;
        for (TShadeKernel Kernel : AllShadeKernels) {
            if (!ShadeKernelAvailable(Kernel))
                continue;
            ShadeRowsWithPlan(Kernel, Plan, Map.In.data(), Map.Out.data());
            for (std::size_t I = 0; I < Map.Output.size(); ++I)
                ASSERT_EQ(Map.Output[I], Plan.Table[Map.Heights[I]])
                    << Case.What << ", " << ShadeKernelName(Kernel) << " kernel, height "
                    << int { Map.Heights[I] };
        }
    }
}

// Rows of MapSize bytes placed apart, in separate blocks with guard bytes on both sides, so a
// kernel that assumes contiguous rows or writes past a row's end is caught.
class TGuardedRows {
public:
    static constexpr int Guard = 64;
    static constexpr std::uint8_t GuardByte = 0xA5;

    TGuardedRows()
    {
        for (int Row = 0; Row < MapSize; ++Row) {
            Blocks[Row].assign(MapSize + 2 * Guard + static_cast<std::size_t>(Row % 7), GuardByte);
            Rows[Row] = Blocks[Row].data() + Guard + Row % 7;
        }
    }

    bool GuardsIntact() const
    {
        for (int Row = 0; Row < MapSize; ++Row) {
            const std::vector<std::uint8_t>& Block = Blocks[Row];
            const std::size_t Start = static_cast<std::size_t>(Rows[Row] - Block.data());
            for (std::size_t I = 0; I < Block.size(); ++I)
                if ((I < Start || I >= Start + MapSize) && Block[I] != GuardByte)
                    return false;
        }
        return true;
    }

    std::array<std::vector<std::uint8_t>, MapSize> Blocks;
    std::array<std::uint8_t*, MapSize> Rows {};
};

class ShadeKernel : public testing::TestWithParam<TShadeKernel> { };

TEST_P(ShadeKernel, EveryPixelMatchesTheExactShadeAtEveryLevel)
{
    if (!ShadeKernelAvailable(GetParam()))
        GTEST_SKIP() << ShadeKernelName(GetParam()) << " is not available on this processor";

    TGuardedRows Heights;
    TGuardedRows Output;
    // Column c of row r holds (c + 7 r) mod 256: 7 is odd, so down any column every height
    // occurs, at every position within a vector and in the overlapping last vector of a row.
    for (int Row = 0; Row < MapSize; ++Row)
        for (int Column = 0; Column < MapSize; ++Column)
            Heights.Rows[Row][Column] = static_cast<std::uint8_t>((Column + 7 * Row) & 0xFF);

    for (int Level = 0; Level < 256; ++Level) {
        std::array<std::uint8_t, 256> Expected {};
        for (int H = 0; H < 256; ++H)
            Expected[static_cast<std::size_t>(H)] = ExpectedShade(H, Level);
        ShadeRowsWith(GetParam(), Heights.Rows.data(), Output.Rows.data(), Level);
        for (int Row = 0; Row < MapSize; ++Row)
            for (int Column = 0; Column < MapSize; ++Column) {
                const std::uint8_t Height = Heights.Rows[Row][Column];
                ASSERT_EQ(Output.Rows[Row][Column], Expected[Height])
                    << "L=" << Level << " h=" << int { Height } << " row " << Row << " column "
                    << Column;
            }
    }
    EXPECT_TRUE(Output.GuardsIntact());
    EXPECT_TRUE(Heights.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(AllKernels, ShadeKernel, testing::ValuesIn(AllShadeKernels),
    [](const testing::TestParamInfo<TShadeKernel>& Info) {
        return std::string(ShadeKernelName(Info.param));
    });

TEST(Shade, TellingValues)
{
    struct TCase {
        int Level;
        int Height;
        int Expected;
    };
    // Output byte for height h at level L, worked out by hand from the formula.
    const std::vector<TCase> Cases = {
        { 0, 0, 160 },
        { 0, 1, 160 },
        { 0, 64, 128 },
        { 0, 128, 96 },
        { 0, 192, 64 },
        { 0, 254, 33 },
        { 0, 255, 32 },
        { 1, 0, 160 },
        { 1, 1, 159 },
        { 1, 64, 128 },
        { 1, 128, 96 },
        { 1, 192, 64 },
        { 1, 254, 34 },
        { 1, 255, 33 },
        { 64, 0, 134 },
        { 64, 1, 134 },
        { 64, 64, 118 },
        { 64, 128, 102 },
        { 64, 192, 86 },
        { 64, 254, 71 },
        { 64, 255, 71 },
        { 127, 0, 109 },
        { 127, 1, 109 },
        { 127, 64, 109 },
        { 127, 128, 109 },
        { 127, 192, 108 },
        { 127, 254, 108 },
        { 127, 255, 108 },
        { 128, 0, 109 },
        { 128, 1, 109 },
        { 128, 64, 109 },
        { 128, 128, 109 },
        { 128, 192, 109 },
        { 128, 254, 109 },
        { 128, 255, 109 },
        { 129, 0, 108 },
        { 129, 1, 108 },
        { 129, 64, 109 },
        { 129, 128, 109 },
        { 129, 192, 109 },
        { 129, 254, 109 },
        { 129, 255, 109 },
        { 192, 0, 83 },
        { 192, 1, 83 },
        { 192, 64, 99 },
        { 192, 128, 115 },
        { 192, 192, 131 },
        { 192, 254, 147 },
        { 192, 255, 147 },
        { 255, 0, 58 },
        { 255, 1, 58 },
        { 255, 64, 90 },
        { 255, 128, 122 },
        { 255, 192, 153 },
        { 255, 254, 184 },
        { 255, 255, 185 },
    };
    // One map holding every height, shaded by the kernel the program runs.
    TEveryHeightMap Map;
    int ShadedLevel = -1;
    for (const TCase& Case : Cases) {
        if (Case.Level != ShadedLevel) {
            ShadeRows(Map.In.data(), Map.Out.data(), Case.Level);
            ShadedLevel = Case.Level;
        }
        EXPECT_EQ(ShadeValue(Case.Height, Case.Level), Case.Expected)
            << "L=" << Case.Level << " h=" << Case.Height;
        EXPECT_EQ(Map.Output[static_cast<std::size_t>(Case.Height)], Case.Expected)
            << "L=" << Case.Level << " h=" << Case.Height;
    }
}

} // namespace
