// THeightGrid against a model written apart from it: the upright picture is built by turning
// and mirroring the stored one a step at a time, then every block is averaged by brute force.
#include "HeightGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A plain picture of values, row by row.
struct TPlain {
    // Values holds Width times Height entries with no gap between rows, so the pixel at X, Y sits
    // at Y * Width + X. The helpers below rely on that layout when they address whole rows by
    // iterator.
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::vector<double> Values;
    // There is no bounds check here: X and Y must lie inside the picture, and Model tests both
    // before it calls.
    double At(std::int64_t X, std::int64_t Y) const
    {
        return Values[static_cast<std::size_t>(Y * Width + X)];
    }
};

// A quarter turn clockwise, so the sides change places. The rows 1 2 3 and 4 5 6 become 4 1, 5 2
// and 6 3: the target's pixel 0, 0 is read from column 0 of the last stored row, which holds 4.
TPlain TurnRight(const TPlain& From)
{
    TPlain To { From.Height, From.Width, std::vector<double>(From.Values.size()) };
    // The left column, read bottom up, becomes the top row.
    for (std::int64_t V = 0; V < To.Height; ++V)
        for (std::int64_t U = 0; U < To.Width; ++U)
            To.Values[static_cast<std::size_t>(V * To.Width + U)] = From.At(V, From.Height - 1 - U);
    return To;
}

// Works on a copy, reversing row after row in place: 1 2 3 and 4 5 6 become 3 2 1 and 6 5 4. The
// sides stay as they are.
TPlain MirrorLeftRight(const TPlain& From)
{
    TPlain To = From;
    for (std::int64_t Y = 0; Y < From.Height; ++Y)
        std::reverse(To.Values.begin() + Y * From.Width, To.Values.begin() + (Y + 1) * From.Width);
    return To;
}

TPlain MirrorTopBottom(const TPlain& From)
{
    TPlain To = From;
    // The rows are read from From and not from To, because To's lower rows would already be
    // overwritten by the time the second half of the loop needs them.
    for (std::int64_t Y = 0; Y < From.Height; ++Y)
        std::copy_n(From.Values.begin() + (From.Height - 1 - Y) * From.Width, From.Width,
            To.Values.begin() + Y * From.Width);
    return To;
}

// The EXIF meaning of each value, as steps.
TPlain Upright(const TPlain& Stored, int Orientation)
{
    // Values 1 to 4 keep the sides and 5 to 8 swap them, as those four go through TurnRight an odd
    // number of times. Value 1 takes the default branch.
    switch (Orientation) {
    case 2:
        return MirrorLeftRight(Stored);
    case 3:
        return MirrorTopBottom(MirrorLeftRight(Stored));
    case 4:
        return MirrorTopBottom(Stored);
    // Turning and then mirroring amounts to swapping rows with columns: 1 2 3 and 4 5 6 turn into
    // 4 1, 5 2, 6 3 and mirror into 1 4, 2 5, 3 6. The turn has to come first, since the other
    // order gives the picture of value 7.
    case 5:
        return MirrorLeftRight(TurnRight(Stored));
    case 6:
        return TurnRight(Stored);
    case 7:
        return MirrorTopBottom(TurnRight(Stored));
    // Three turns to the right make one to the left, so no second turning routine is needed that
    // could be wrong in its own way.
    case 8:
        return TurnRight(TurnRight(TurnRight(Stored)));
    default:
        return Stored;
    }
}

// The order in which Feed hands over the stored pixels. Interleaved goes down the rows from the
// top and gives the even columns of a row first, then its odd ones.
enum class TFeed { Rows, RowsBackwards, Interleaved };

// One setting of the grid. Left and Top count pixels of the upright picture, while Width and
// Height count blocks of Zoom x Zoom pixels and may ask for more than the picture has.
struct TCase {
    int Orientation;
    int Zoom;
    std::int64_t Left;
    std::int64_t Top;
    int Width;
    int Height;
    THeightKind Kind;
    bool Wide; // Samples: 16-bit, or doubles
    TFeed Feed;
};

// Goes into the failure messages so that a failing combination can be picked out of the loops.
// Kind and Feed appear as the numbers of their enumerators.
std::string Describe(const TCase& Case)
{
    return "orientation " + std::to_string(Case.Orientation) + " zoom " + std::to_string(Case.Zoom)
        + " at " + std::to_string(Case.Left) + "," + std::to_string(Case.Top) + " keeping "
        + std::to_string(Case.Width) + "x" + std::to_string(Case.Height) + " kind "
        + std::to_string(static_cast<int>(Case.Kind)) + (Case.Wide ? " 16-bit" : "") + " feed "
        + std::to_string(static_cast<int>(Case.Feed));
}

// The sides differ, so a turned result that kept the stored width and height would fail the size
// checks. Zoom 2 leaves a cut block at the far edge of both: 13 is six blocks and one column over.
constexpr std::int64_t StoredWidth = 13;
constexpr std::int64_t StoredHeight = 9;
// A whole number, so that 16-bit samples and doubles can both hold it exactly. A random sample may
// also happen to be 7, and the model then skips it like the others.
constexpr double NoData = 7;

std::array<std::uint32_t, 256> RandomTable(std::mt19937& Random)
{
    std::array<std::uint32_t, 256> Table {};
    // The top byte is set to 0xFF and just the lower 24 bits are random, which is the form the
    // grey entries in Model have too.
    for (std::uint32_t& Entry : Table)
        Entry = 0xFF000000 | (Random() & 0xFFFFFF);
    return Table;
}

// The expected result, block by block, from the upright picture.
TPicture Model(const TCase& Case, const TPlain& Stored, const std::array<std::uint32_t, 256>& Table)
{
    // The picture is turned first, so that everything after this line works in upright coordinates
    // and knows nothing of the orientation.
    const TPlain Up = Upright(Stored, Case.Orientation);
    TPicture Result;
    const std::int64_t Zoom = Case.Zoom;
    // Counts the blocks whose first pixel still lies in the picture, up to the number wanted. With
    // 13 columns, From 1, Zoom 3 and 5 wanted, the starts 1, 4, 7 and 10 count and 13 does not, so
    // the answer is 4. A start at or past the edge gives 0.
    const auto Count = [&](std::int64_t Has, std::int64_t From, int Wanted) {
        int N = 0;
        while (N < Wanted && From + Zoom * N < Has)
            ++N;
        return N;
    };
    Result.Width = Count(Up.Width, Case.Left, Case.Width);
    Result.Height = Count(Up.Height, Case.Top, Case.Height);
    Result.FullWidth = Up.Width;
    Result.FullHeight = Up.Height;
    // Starting from 0 settles the fill bytes at the end of each row, and also the samples that get
    // no value further down: blocks without data and flat results.
    Result.Pixels.assign(Result.Stride() * static_cast<std::size_t>(Result.Height), 0);
    // Indices cannot be averaged, since neighbouring numbers may stand for unrelated colours. At
    // zoom 1 there is nothing to average, so they pass through with their own table; at larger
    // zooms they become greys.
    const bool KeepIndices = Case.Kind == THeightKind::Indices && Zoom == 1;
    // Multiplying by 0x010101 repeats the byte in all three colour places: entry 16 becomes
    // 0xFF101010.
    for (std::uint32_t I = 0; I < 256; ++I)
        Result.Colours[I] = KeepIndices ? Table[I] : 0xFF000000 | I * 0x010101;
    std::vector<std::optional<double>> Means;
    for (int J = 0; J < Result.Height; ++J)
        for (int I = 0; I < Result.Width; ++I) {
            double Sum = 0;
            std::uint64_t Pixels = 0;
            for (std::int64_t V = Case.Top + Zoom * J; V < Case.Top + Zoom * (J + 1); ++V)
                for (std::int64_t U = Case.Left + Zoom * I; U < Case.Left + Zoom * (I + 1); ++U) {
                    // A block may reach past the right or bottom edge. The pixels outside are left
                    // out of both the sum and the count, so the mean is over what exists and is
                    // not pulled towards 0.
                    if (U >= Up.Width || V >= Up.Height)
                        continue;
                    double Value = Up.At(U, V);
                    // NaN needs its own test because it compares unequal to everything, NoData
                    // included. One NaN let through would turn the whole block's sum into NaN.
                    if (Case.Kind == THeightKind::Samples && (std::isnan(Value) || Value == NoData))
                        continue;
                    if (Case.Kind == THeightKind::Indices && !KeepIndices) {
                        const std::uint32_t C = Table[static_cast<std::size_t>(Value)];
                        // The colour is rounded to a whole grey before it is summed, so the mean
                        // is one of rounded greys: pure red gives 76.245 and counts as 76. The
                        // 1e-9 lifts a sum that floating point left just under a half; the weights
                        // have three decimals, so the next lower true value is 0.001 away and is
                        // not affected.
                        Value = std::floor((0.299 * (C >> 16 & 0xFF) + 0.587 * (C >> 8 & 0xFF)
                                               + 0.114 * (C & 0xFF))
                            + 0.5 + 1e-9);
                    }
                    Sum += Value;
                    ++Pixels;
                }
            std::optional<double> Mean;
            if (Pixels > 0) {
                // Half up for whole values; a plain quotient for doubles.
                Mean = Case.Kind == THeightKind::Samples && !Case.Wide
                    ? Sum / static_cast<double>(Pixels)
                    : std::floor(Sum / static_cast<double>(Pixels) + 0.5);
            }
            Means.push_back(Mean);
        }
    // Bytes and greys need no stretching. The means can be read without a test here, because Count
    // admits only blocks that start inside the picture and no pixel of these kinds is left out.
    if (Case.Kind != THeightKind::Samples) {
        for (int J = 0; J < Result.Height; ++J)
            for (int I = 0; I < Result.Width; ++I)
                Result.Pixels[static_cast<std::size_t>(J) * Result.Stride()
                    + static_cast<std::size_t>(I)]
                    = static_cast<std::uint8_t>(
                        *Means[static_cast<std::size_t>(J * Result.Width + I)]);
        return Result;
    }
    // The infinities lose to any real mean. If there is no mean at all, Low stays above High and
    // the test below catches that case together with the flat one.
    double Low = std::numeric_limits<double>::infinity();
    double High = -std::numeric_limits<double>::infinity();
    for (const auto& Mean : Means)
        if (Mean) {
            Low = std::min(Low, *Mean);
            High = std::max(High, *Mean);
        }
    // With one single value there is no range to divide by, and the picture stays all 0.
    if (!(High > Low))
        return Result;
    for (int J = 0; J < Result.Height; ++J)
        for (int I = 0; I < Result.Width; ++I) {
            const auto& Mean = Means[static_cast<std::size_t>(J * Result.Width + I)];
            if (!Mean)
                continue;
            // The lowest mean goes to 0 and the highest to 255. In the default rounding mode
            // nearbyint takes halves to the even number, so 127.5 becomes 128 and 126.5 becomes
            // 126, unlike the half-up rule used for the means.
            const long double Scaled = (static_cast<long double>(*Mean) - Low) * 255 / (High - Low);
            Result
                .Pixels[static_cast<std::size_t>(J) * Result.Stride() + static_cast<std::size_t>(I)]
                = static_cast<std::uint8_t>(std::nearbyint(Scaled));
        }
    return Result;
}

// The smallest rectangle of stored pixels that land in the window, by marking each.
std::pair<TStoredSpan, TStoredSpan> ModelSpans(const TCase& Case)
{
    TPlain Places { StoredWidth, StoredHeight, {} };
    // Every pixel holds its own stored position, so once the picture is turned a value still tells
    // where it came from.
    for (std::int64_t I = 0; I < StoredWidth * StoredHeight; ++I)
        Places.Values.push_back(static_cast<double>(I));
    const TPlain Up = Upright(Places, Case.Orientation);
    // The spans start inside out, so the first pixel found sets both ends. An End still at -1
    // after the loops means that no pixel was in the window.
    TStoredSpan Rows { StoredHeight, -1 };
    TStoredSpan Columns { StoredWidth, -1 };
    // The window may ask for far more than there is: 65535 blocks at zoom 7 are 458745 rows, which
    // are cut to the 9 or 13 of the upright picture.
    const std::int64_t Bottom
        = std::min(Up.Height, Case.Top + Case.Zoom * std::int64_t { Case.Height });
    const std::int64_t Right
        = std::min(Up.Width, Case.Left + Case.Zoom * std::int64_t { Case.Width });
    for (std::int64_t V = Case.Top; V < Bottom; ++V)
        for (std::int64_t U = Case.Left; U < Right; ++U) {
            // Place 30 is column 4 of row 2, since 30 = 2 * 13 + 4.
            const auto Place = static_cast<std::int64_t>(Up.At(U, V));
            const std::int64_t X = Place % StoredWidth;
            const std::int64_t Y = Place / StoredWidth;
            // End is one past the last row or column, hence the + 1, and a single pixel gives a
            // span of length 1.
            Rows = { std::min(Rows.First, Y), std::max(Rows.End, Y + 1) };
            Columns = { std::min(Columns.First, X), std::max(Columns.End, X + 1) };
        }
    // A window past the picture must give default spans and not the inside-out starting values,
    // which the comparison with the grid would reject.
    if (Rows.End < 0)
        return { {}, {} };
    return { Rows, Columns };
}

// Fills the stored picture with values that suit the kind: 0 to 255 for bytes and indices, so that
// an index always finds an entry in the table; 16-bit numbers with about one NoData in five; or
// doubles from -1000 to about 1857 with about one NaN in six. NaN appears among the doubles alone,
// because it has no 16-bit form.
TPlain RandomStored(const TCase& Case, std::mt19937& Random)
{
    TPlain Stored { StoredWidth, StoredHeight, {} };
    for (std::int64_t I = 0; I < StoredWidth * StoredHeight; ++I) {
        double Value = 0;
        if (Case.Kind != THeightKind::Samples)
            Value = Random() % 256;
        else if (Case.Wide)
            Value = Random() % 5 == 0 ? NoData : Random() % 65536;
        else
            Value = Random() % 6 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : (Random() % 20001) / 7.0 - 1000;
        Stored.Values.push_back(Value);
    }
    return Stored;
}

void Feed(THeightGrid& Grid, const TCase& Case, const TPlain& Stored)
{
    // A row given whole starts at Columns.First and ends before Columns.End. Parts given with a
    // start and a step are counted from stored column 0 and run over the full width instead.
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto Row = [&](std::int64_t Y) {
        // Every stored row is given: those that feed nothing must be ignored.
        std::vector<double> Values;
        if (Case.Feed == TFeed::Interleaved)
            for (int Phase = 0; Phase < 2; ++Phase) {
                Values.clear();
                // With 13 columns, phase 0 gives the seven columns 0 to 12 and phase 1 the six
                // columns 1 to 11.
                for (std::int64_t X = Phase; X < StoredWidth; X += 2)
                    Values.push_back(Stored.At(X, Y));
                // Samples in parts are handed over as 16-bit numbers, so an interleaved case of
                // samples must have Wide set; RandomStored would otherwise put NaN and negative
                // values in the row.
                if (Case.Kind == THeightKind::Samples) {
                    std::vector<std::uint16_t> Wide(Values.begin(), Values.end());
                    Grid.AddSamples(Y, Wide, Phase, 2);
                } else {
                    std::vector<std::uint8_t> Bytes(Values.begin(), Values.end());
                    Grid.AddBytes(Y, Bytes, Phase, 2);
                }
            }
        if (Case.Feed == TFeed::Interleaved)
            return;
        for (std::int64_t X = Columns.First; X < Columns.End; ++X)
            Values.push_back(Stored.At(X, Y));
        if (Case.Kind != THeightKind::Samples) {
            std::vector<std::uint8_t> Bytes(Values.begin(), Values.end());
            Grid.AddBytes(Y, Bytes);
        } else if (Case.Wide) {
            std::vector<std::uint16_t> Wide(Values.begin(), Values.end());
            Grid.AddSamples(Y, Wide);
        } else
            Grid.AddSamples(Y, std::span<const double>(Values));
    };
    // Going backwards, the last row of a block arrives before its first, so the grid cannot count
    // on a block being opened by its top row.
    if (Case.Feed == TFeed::RowsBackwards)
        for (std::int64_t Y = StoredHeight - 1; Y >= 0; --Y)
            Row(Y);
    else
        for (std::int64_t Y = 0; Y < StoredHeight; ++Y)
            Row(Y);
}

} // namespace

// Runs 2880 combinations: 8 orientations, 4 zooms, 6 origins and 3 window sizes, with five kinds
// of input for each.
TEST(HeightGrid, EveryOrientationZoomAndOriginMatchesTheBruteForceModel)
{
    // The seed is fixed, so the same pictures and tables are drawn on each run and a failure can
    // be repeated. Adding a case in the middle changes the data of those after it.
    std::mt19937 Random(20261225);
    std::vector<TCase> Cases;
    // Origins at the corner, inside, where blocks are cut at the far edges, and past the picture.
    const std::pair<std::int64_t, std::int64_t> Origins[]
        = { { 0, 0 }, { 1, 2 }, { 6, 5 }, { 11, 8 }, { 13, 0 }, { 0, 13 } };
    // A window of a few blocks, one that asks for more than the picture can give, and a single
    // block.
    const std::pair<int, int> Sides[] = { { 5, 4 }, { 65535, 65535 }, { 1, 1 } };
    for (int Orientation = 1; Orientation <= 8; ++Orientation)
        for (const int Zoom : { 1, 2, 3, 7 })
            for (const auto& [Left, Top] : Origins)
                for (const auto& [Width, Height] : Sides) {
                    // Five cases are added per round, so Pick is odd in every second one. That
                    // alternates the row order of bytes and indices, which always get opposite
                    // orders, and the kind used for the interleaved case.
                    const std::size_t Pick = Cases.size();
                    const TFeed Feeds[] = { TFeed::Rows, TFeed::RowsBackwards };
                    Cases.push_back({ Orientation, Zoom, Left, Top, Width, Height,
                        THeightKind::Bytes, false, Feeds[Pick % 2] });
                    Cases.push_back({ Orientation, Zoom, Left, Top, Width, Height,
                        THeightKind::Indices, false, Feeds[(Pick + 1) % 2] });
                    Cases.push_back({ Orientation, Zoom, Left, Top, Width, Height,
                        THeightKind::Samples, true, TFeed::Rows });
                    Cases.push_back({ Orientation, Zoom, Left, Top, Width, Height,
                        THeightKind::Samples, false, TFeed::RowsBackwards });
                    // A row given in interleaved parts, as an interlaced picture's passes give it.
                    Cases.push_back({ Orientation, Zoom, Left, Top, Width, Height,
                        Pick % 2 ? THeightKind::Indices : THeightKind::Samples, true,
                        TFeed::Interleaved });
                }
    for (const TCase& Case : Cases) {
        const TPlain Stored = RandomStored(Case, Random);
        const auto Table = RandomTable(Random);
        // The no-data value is passed for samples alone. In bytes and indices 7 is an ordinary
        // value, which the model counts.
        THeightGrid Grid(StoredWidth, StoredHeight, static_cast<TOrientation>(Case.Orientation),
            { Case.Width, Case.Height, Case.Left, Case.Top, Case.Zoom }, Case.Kind, Table,
            Case.Kind == THeightKind::Samples ? std::optional<double>(NoData) : std::nullopt);
        const auto [Rows, Columns] = ModelSpans(Case);
        // The spans are checked before any row is given: they must be known from the construction
        // on, as Feed asks for them to cut its rows.
        EXPECT_EQ(Grid.StoredRows().First, Rows.First) << Describe(Case);
        EXPECT_EQ(Grid.StoredRows().End, Rows.End) << Describe(Case);
        EXPECT_EQ(Grid.StoredColumns().First, Columns.First) << Describe(Case);
        EXPECT_EQ(Grid.StoredColumns().End, Columns.End) << Describe(Case);
        Feed(Grid, Case, Stored);
        const TPicture Expected = Model(Case, Stored, Table);
        const TPicture Got = Grid.Finish();
        // The sizes stop the test when they differ, since comparing pixels of differently shaped
        // pictures would only add noise.
        ASSERT_EQ(Got.Width, Expected.Width) << Describe(Case);
        ASSERT_EQ(Got.Height, Expected.Height) << Describe(Case);
        EXPECT_EQ(Grid.Kept().Width, Expected.Width) << Describe(Case);
        EXPECT_EQ(Grid.Kept().Height, Expected.Height) << Describe(Case);
        EXPECT_EQ(Got.FullWidth, Expected.FullWidth) << Describe(Case);
        EXPECT_EQ(Got.FullHeight, Expected.FullHeight) << Describe(Case);
        EXPECT_TRUE(Got.Colours == Expected.Colours) << Describe(Case);
        EXPECT_EQ(Got.Pixels, Expected.Pixels) << Describe(Case);
    }
}

TEST(HeightGrid, MeansRoundHalfUpAndAFlatResultTellsItsValue)
{
    struct TFlat {
        const char* Name;
        std::vector<double> Samples; // a 2 x 2 stored picture, zoom 2: one block
        std::optional<double> Flat;
    };
    // One block: the mean alone decides, and the result is flat whatever it is.
    const TFlat Cases[] = {
        { "mean 1.5 rounds up to 2", { 1, 2, 1, 2 }, 2 },
        { "mean 1.25 rounds down to 1", { 1, 1, 1, 2 }, 1 },
        { "no-data samples take no part", { 30465, 9, 9, 30465 }, 30465 },
        { "a block of no data is no mean", { 9, 9, 9, 9 }, std::nullopt },
    };
    for (const TFlat& Case : Cases) {
        // The window is one block of 2 x 2 pixels and 9 is the no-data value. With a single block
        // there is never a range to stretch, so the pixel is 0 in all cases and FlatSample alone
        // tells them apart.
        THeightGrid Grid(
            2, 2, TOrientation::AsStored, { 1, 1, 0, 0, 2 }, THeightKind::Samples, {}, 9.0);
        for (std::int64_t Y = 0; Y < 2; ++Y) {
            const std::vector<std::uint16_t> Row(
                Case.Samples.begin() + 2 * Y, Case.Samples.begin() + 2 * Y + 2);
            Grid.AddSamples(Y, Row);
        }
        const TPicture Got = Grid.Finish();
        EXPECT_EQ(Got.Pixels[0], 0) << Case.Name;
        EXPECT_EQ(Grid.FlatSample(), Case.Flat) << Case.Name;
    }
    // Bytes: (2 S + C) div (2 C) for a block cut to 1 x 2 by the picture's edge.
    THeightGrid Bytes(3, 2, TOrientation::AsStored, { 2, 1, 0, 0, 2 }, THeightKind::Bytes);
    // The second block covers columns 2 and 3, of which only column 2 exists. It has S = 10 + 11 =
    // 21 and C = 2, so (42 + 2) div 4 = 11.
    const std::uint8_t Top[] = { 0, 0, 10 };
    const std::uint8_t Bottom[] = { 0, 0, 11 };
    Bytes.AddBytes(0, Top);
    Bytes.AddBytes(1, Bottom);
    const TPicture Got = Bytes.Finish();
    EXPECT_EQ(Got.Pixels[0], 0);
    EXPECT_EQ(Got.Pixels[1], 11); // 21 / 2 rounds half up
}

namespace {

// Rows of bytes given whole, or in the seven parts an interlaced PNG's passes give them (every
// 8th, 4th, 2nd pixel from 0, 4, 2, 1 and so on) in pass order.
void FeedBytes(THeightGrid& Grid, const TPlain& Stored, bool InPasses)
{
    // Entry N of the four tables belongs to pass N + 1: the sixth pass, for example, has columns
    // 1, 3, 5 and so on of rows 0, 2, 4 and so on.
    constexpr std::int64_t StartX[7] = { 0, 4, 0, 2, 0, 1, 0 };
    constexpr std::int64_t StepX[7] = { 8, 8, 4, 4, 2, 2, 1 };
    constexpr std::int64_t StartY[7] = { 0, 0, 4, 0, 2, 0, 1 };
    constexpr std::int64_t StepY[7] = { 8, 8, 8, 4, 4, 2, 2 };
    const TStoredSpan Columns = Grid.StoredColumns();
    std::vector<std::uint8_t> Part;
    if (!InPasses) {
        for (std::int64_t Y = 0; Y < Stored.Height; ++Y) {
            Part.clear();
            for (std::int64_t X = Columns.First; X < Columns.End; ++X)
                Part.push_back(static_cast<std::uint8_t>(Stored.At(X, Y)));
            Grid.AddBytes(Y, Part);
        }
        return;
    }
    // The pass is the outer loop, so the parts of one row do not follow each other. Row 0 comes in
    // four parts, in passes 1, 2, 4 and 6, with other rows between them, and the grid has to keep
    // its sums open meanwhile.
    for (std::size_t Pass = 0; Pass < 7; ++Pass)
        for (std::int64_t Y = StartY[Pass]; Y < Stored.Height; Y += StepY[Pass]) {
            Part.clear();
            for (std::int64_t X = StartX[Pass]; X < Stored.Width; X += StepX[Pass])
                Part.push_back(static_cast<std::uint8_t>(Stored.At(X, Y)));
            Grid.AddBytes(Y, Part, StartX[Pass], StepX[Pass]);
        }
}

} // namespace

// Bytes given whole and pass by pass against the same model: steps wider and narrower than a
// block, blocks cut at the window's edges, every orientation, and indices of a colour table and
// of a grey ramp.
TEST(HeightGrid, RowsGivenWholeAndPassByPassMatchTheModel)
{
    std::mt19937 Random(18);
    // In the ramp an index equals its own grey, so averaging such indices gives the same numbers
    // as averaging bytes.
    std::array<std::uint32_t, 256> Ramp {};
    for (std::uint32_t I = 0; I < 256; ++I)
        Ramp[I] = 0xFF000000 | I * 0x010101;
    const std::pair<std::int64_t, std::int64_t> Origins[] = { { 0, 0 }, { 3, 1 }, { 5, 7 } };
    // Zoom 16 is larger than both sides, so a window is then a single cut block. From 5, 7 in the
    // upright 13 x 9 picture it has 8 x 2 pixels left.
    for (int Orientation = 1; Orientation <= 8; ++Orientation)
        for (const int Zoom : { 1, 2, 3, 5, 16 })
            for (const auto& [Left, Top] : Origins)
                for (const int Variant : { 0, 1, 2 })
                    for (const bool InPasses : { false, true }) {
                        // Bytes; indices of a random table; indices of the grey ramp.
                        const THeightKind Kind
                            = Variant == 0 ? THeightKind::Bytes : THeightKind::Indices;
                        // Feed is set for the failure message alone here; FeedBytes gives the rows
                        // according to InPasses.
                        const TCase Case { Orientation, Zoom, Left, Top, 3, 65535, Kind, false,
                            InPasses ? TFeed::Interleaved : TFeed::Rows };
                        const TPlain Stored = RandomStored(Case, Random);
                        const auto Table = Variant == 2 ? Ramp : RandomTable(Random);
                        THeightGrid Grid(StoredWidth, StoredHeight,
                            static_cast<TOrientation>(Orientation),
                            { Case.Width, Case.Height, Left, Top, Zoom }, Kind, Table);
                        FeedBytes(Grid, Stored, InPasses);
                        const TPicture Expected = Model(Case, Stored, Table);
                        const TPicture Got = Grid.Finish();
                        ASSERT_EQ(Got.Width, Expected.Width) << Describe(Case);
                        ASSERT_EQ(Got.Height, Expected.Height) << Describe(Case);
                        EXPECT_TRUE(Got.Colours == Expected.Colours) << Describe(Case);
                        EXPECT_EQ(Got.Pixels, Expected.Pixels)
                            << Describe(Case) << " variant " << Variant;
                    }
}

// A block whose sum passes 32 bits (4200 x 4200 pixels of up to 255) is summed in 64, whether
// its rows come whole or in parts.
TEST(HeightGrid, ABlockOverThirtyTwoBitsOfSumIsExact)
{
    constexpr std::int64_t Side = 4200;
    // Most rows are all 255 to make the sum large, and every 50th varies so that the columns are
    // not all alike. The 4116 full rows alone add up to 4408236000, past the 4294967295 that 32
    // bits can hold.
    const auto Value = [](std::int64_t X, std::int64_t Y) {
        return static_cast<std::uint8_t>(Y % 50 == 0 ? (X * 31 + Y) % 256 : 255);
    };
    std::uint64_t Sum = 0;
    for (std::int64_t Y = 0; Y < Side; ++Y)
        for (std::int64_t X = 0; X < Side; ++X)
            Sum += Value(X, Y);
    // Guards the test itself: with a smaller Side or darker values it would still pass but no
    // longer reach past 32 bits.
    ASSERT_GT(Sum, std::uint64_t { std::numeric_limits<std::uint32_t>::max() });
    const std::uint64_t Count = Side * Side;
    // Half up in whole numbers: adding Count to twice the sum before dividing by twice the count
    // is the same as adding one half to the mean.
    const auto Expected = static_cast<std::uint8_t>((2 * Sum + Count) / (2 * Count));
    for (const bool InParts : { false, true }) {
        THeightGrid Grid(
            Side, Side, TOrientation::AsStored, { 1, 1, 0, 0, int { Side } }, THeightKind::Bytes);
        std::vector<std::uint8_t> Row(Side);
        for (std::int64_t Y = 0; Y < Side; ++Y) {
            for (std::int64_t X = 0; X < Side; ++X)
                Row[static_cast<std::size_t>(X)] = Value(X, Y);
            if (!InParts) {
                Grid.AddBytes(Y, Row);
                continue;
            }
            for (std::int64_t Phase = 0; Phase < 2; ++Phase) {
                std::vector<std::uint8_t> Part;
                for (std::int64_t X = Phase; X < Side; X += 2)
                    Part.push_back(Row[static_cast<std::size_t>(X)]);
                Grid.AddBytes(Y, Part, Phase, 2);
            }
        }
        EXPECT_EQ(Grid.Finish().Pixels[0], Expected) << (InParts ? "in parts" : "whole rows");
    }
}

// At 1:1 the rows are made as they come from the top; any other order, a row left out and the
// rows never given must still come out where they belong, with 0 for every byte not given and
// for the fill bytes of a width that is not a multiple of 4.
TEST(HeightGrid, RowsAtOneToOneInAnyOrderOrLeftOutComeOutInPlace)
{
    // Five pixels take a stride of 8, so three fill bytes per row are compared as well.
    constexpr std::int64_t Width = 5;
    constexpr std::int64_t Height = 6;
    struct TOrder {
        const char* Name;
        std::vector<std::int64_t> Rows; // the stored rows given, in this order
        // The window 3, 3, 1, 2 used below keeps columns 1 to 3 of rows 2 to 4. The 65535 sides
        // are cut to the picture.
        TPictureWindow Keep;
        // Left at 5 with a window of 3 columns, a row brings two pixels too many, which must not
        // spill into the fill byte or the next row.
        std::int64_t Given = Width; // pixels given for each row, from the kept columns' first
    };
    const TOrder Orders[] = {
        { "every row in order", { 0, 1, 2, 3, 4, 5 }, { 65535, 65535 } },
        { "the first rows only", { 0, 1 }, { 65535, 65535 } },
        { "a row left out", { 0, 1, 3, 4, 5 }, { 65535, 65535 } },
        { "out of order after a start in order", { 0, 1, 4, 2, 5, 3 }, { 65535, 65535 } },
        { "the last row first", { 5, 0, 1, 2, 3, 4 }, { 65535, 65535 } },
        { "a window below the top", { 0, 1, 2, 3, 4, 5 }, { 3, 3, 1, 2 }, 3 },
        { "a window given from its second row", { 3, 4 }, { 3, 3, 1, 2 }, 3 },
        { "rows longer than the window", { 2, 3, 4 }, { 3, 3, 1, 2 } },
    };
    for (const TOrder& Order : Orders) {
        THeightGrid Grid(Width, Height, TOrientation::AsStored, Order.Keep, THeightKind::Bytes);
        const TPictureWindow Kept = Grid.Kept();
        // Values run from 1 to 56, so they fit a byte and none is 0: a 0 in the result can only be
        // a byte that was not given.
        const auto Value = [](std::int64_t X, std::int64_t Y) {
            return static_cast<std::uint8_t>(1 + X + 10 * Y);
        };
        for (const std::int64_t Y : Order.Rows) {
            std::vector<std::uint8_t> Row;
            for (std::int64_t X = Kept.Left; X < Kept.Left + Order.Given; ++X)
                Row.push_back(Value(X, Y));
            Grid.AddBytes(Y, Row);
        }
        const TPicture Got = Grid.Finish();
        ASSERT_EQ(Got.Width, Kept.Width) << Order.Name;
        ASSERT_EQ(Got.Height, Kept.Height) << Order.Name;
        const std::size_t Stride = RowStride(Kept.Width);
        std::vector<std::uint8_t> Expected(Stride * static_cast<std::size_t>(Kept.Height), 0);
        // Only rows that were given and lie inside the window are filled in. The order of Rows
        // makes no difference to the expected picture, which is the point of the test.
        for (const std::int64_t Y : Order.Rows)
            for (std::int64_t I = 0; I < Kept.Width; ++I)
                if (Y >= Kept.Top && Y < Kept.Top + Kept.Height)
                    Expected[static_cast<std::size_t>(Y - Kept.Top) * Stride
                        + static_cast<std::size_t>(I)]
                        = Value(Kept.Left + I, Y);
        EXPECT_EQ(Got.Pixels, Expected) << Order.Name;
        EXPECT_TRUE(Got.Colours == GreyRampTable()) << Order.Name;
    }
}
