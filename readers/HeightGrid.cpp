#include "HeightGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool Transposes(TOrientation Turn)
{
    return static_cast<int>(Turn) >= static_cast<int>(TOrientation::Transposed);
}

// Whether the upright column runs against the stored column (orientations 1 to 4), or the
// upright row against the stored column (5 to 8).
bool ColumnsReversed(TOrientation Turn)
{
    switch (Turn) {
    case TOrientation::MirroredLeftRight:
    case TOrientation::HalfTurn:
    case TOrientation::Transversed:
    case TOrientation::QuarterTurnLeft:
        return true;
    default:
        return false;
    }
}

// Whether the upright row runs against the stored row (1 to 4), or the upright column against
// the stored row (5 to 8).
bool RowsReversed(TOrientation Turn)
{
    switch (Turn) {
    case TOrientation::HalfTurn:
    case TOrientation::MirroredTopBottom:
    case TOrientation::QuarterTurnRight:
    case TOrientation::Transversed:
        return true;
    default:
        return false;
    }
}

} // namespace

THeightGrid::THeightGrid(std::int64_t StoredWidth, std::int64_t StoredHeight,
    TOrientation Orientation, TPictureWindow Keep, THeightKind HeightKind,
    const std::array<std::uint32_t, 256>& Colours, std::optional<double> NoData)
    : Width(std::max<std::int64_t>(0, StoredWidth))
    , Height(std::max<std::int64_t>(0, StoredHeight))
    , Turn(Orientation)
    , Kind(HeightKind)
    , Table(Colours)
    , Missing(NoData)
{
    const int Value = static_cast<int>(Turn);
    if (Value < 1 || Value > 8)
        Turn = TOrientation::AsStored;
    UprightWidth = Transposes(Turn) ? Height : Width;
    UprightHeight = Transposes(Turn) ? Width : Height;
    Keep.Left = std::max<std::int64_t>(0, Keep.Left);
    Keep.Top = std::max<std::int64_t>(0, Keep.Top);
    Window = KeptSides(Keep, UprightWidth, UprightHeight);
    RowSpan = SpanOfRows();
    ColumnSpan = SpanOfColumns();
    RampOfGreys = true;
    for (std::size_t I = 0; I < GreyOf.size(); ++I) {
        GreyOf[I] = static_cast<std::uint8_t>(
            GreyFromRgb(Table[I] >> 16 & 0xFF, Table[I] >> 8 & 0xFF, Table[I] & 0xFF));
        RampOfGreys = RampOfGreys && GreyOf[I] == I;
    }
    Direct = Kind != THeightKind::Samples && Window.Zoom == 1;
    CellRow = Direct ? static_cast<std::int64_t>(RowStride(Window.Width)) : Window.Width;
}

// The cells are made at the first row or the finish, not with the grid, so that a reader can
// refuse a window it cannot vouch for (CheckCompressedKept) before any of it is allocated.
void THeightGrid::Allocate()
{
    if (Allocated)
        return;
    Allocated = true;
    const auto Cells
        = static_cast<std::size_t>(Window.Width) * static_cast<std::size_t>(Window.Height);
    if (Kind == THeightKind::Samples) {
        SampleSums.assign(Cells, 0.0);
        Counts.assign(Cells, 0);
        return;
    }
    if (Direct) {
        // Room for every row, none made yet: rows added in order from the top are made as they
        // come (MakeAllRows has the rest), so that the pages of a big picture are taken as it is
        // read, not all before its first row.
        Image = {};
        Image.Width = Window.Width;
        Image.Height = Window.Height;
        Image.Pixels.reserve(AllRowsBytes());
        return;
    }
    const std::uint64_t Zoom = static_cast<std::uint64_t>(Window.Zoom);
    const std::uint64_t Most
        = std::min<std::uint64_t>(Zoom, static_cast<std::uint64_t>(UprightWidth))
        * std::min<std::uint64_t>(Zoom, static_cast<std::uint64_t>(UprightHeight));
    if (Most * 255 > std::numeric_limits<std::uint32_t>::max())
        WideSums.assign(Cells, 0);
    else
        Sums.assign(Cells, 0);
}

TPictureWindow THeightGrid::Kept() const
{
    return Window;
}

namespace {

// The part [First, End) of the upright side Side that the window's Count blocks of Zoom cover,
// seen from the stored side: reversed where the stored order runs against the upright one.
TStoredSpan Covered(
    std::int64_t From, int Count, int Zoom, std::int64_t Side, bool Reversed, bool Empty)
{
    if (Empty)
        return {};
    const std::int64_t First = std::min(From, Side);
    const std::int64_t End = std::min(Side, From + std::int64_t { Zoom } * Count);
    if (Reversed)
        return { Side - End, Side - First };
    return { First, End };
}

// Adds Count pixels of one stored row to the sums of a row of cells, the first pixel Within
// pixels into the first cell's block: each block's pixels are summed first, then added once.
// A part of a block fits the block's own sum, whichever width that is. Greys, when given, are
// what each byte stands for (an index's entry); otherwise the byte is the height.
template <typename TSum>
void SumRun(TSum* Cell, const std::uint8_t* Pixels, std::size_t Count, std::size_t Within,
    std::size_t Zoom, const std::uint8_t* Greys)
{
    while (Count > 0) {
        const std::size_t Take = std::min(Count, Zoom - Within);
        TSum Sum = 0;
        if (Greys)
            for (std::size_t K = 0; K < Take; ++K)
                Sum += Greys[Pixels[K]];
        else
            for (std::size_t K = 0; K < Take; ++K)
                Sum += Pixels[K];
        *Cell++ += Sum;
        Pixels += Take;
        Count -= Take;
        Within = 0;
    }
}

// The same for a row given every Step-th pixel: pixel K is Within + K x Step pixels into the
// first cell's block.
template <typename TSum>
void SumSteps(TSum* Cells, const std::uint8_t* Pixels, std::size_t Count, std::size_t Within,
    std::size_t Step, std::size_t Zoom, const std::uint8_t* Greys)
{
    std::size_t Cell = 0;
    for (std::size_t K = 0; K < Count; ++K) {
        Cells[Cell] += Greys ? Greys[Pixels[K]] : Pixels[K];
        for (Within += Step; Within >= Zoom; Within -= Zoom)
            ++Cell;
    }
}

} // namespace

TStoredSpan THeightGrid::StoredRows() const
{
    return RowSpan;
}

TStoredSpan THeightGrid::StoredColumns() const
{
    return ColumnSpan;
}

TStoredSpan THeightGrid::SpanOfRows() const
{
    const bool Empty = Window.Width == 0 || Window.Height == 0;
    if (Transposes(Turn))
        return Covered(
            Window.Left, Window.Width, Window.Zoom, UprightWidth, RowsReversed(Turn), Empty);
    return Covered(
        Window.Top, Window.Height, Window.Zoom, UprightHeight, RowsReversed(Turn), Empty);
}

TStoredSpan THeightGrid::SpanOfColumns() const
{
    const bool Empty = Window.Width == 0 || Window.Height == 0;
    if (Transposes(Turn))
        return Covered(
            Window.Top, Window.Height, Window.Zoom, UprightHeight, ColumnsReversed(Turn), Empty);
    return Covered(
        Window.Left, Window.Width, Window.Zoom, UprightWidth, ColumnsReversed(Turn), Empty);
}

THeightGrid::TRowPlan THeightGrid::PlanRow(std::int64_t Row) const
{
    TRowPlan Plan;
    const TStoredSpan Rows = StoredRows();
    if (Row < Rows.First || Row >= Rows.End)
        return Plan;
    Plan.Inside = true;
    const std::int64_t Fixed = RowsReversed(Turn) ? Height - 1 - Row : Row;
    const std::int64_t First = StoredColumns().First;
    const std::int64_t Moving = ColumnsReversed(Turn) ? Width - 1 - First : First;
    Plan.Direction = ColumnsReversed(Turn) ? -1 : 1;
    if (Transposes(Turn)) {
        Plan.FixedCell = (Fixed - Window.Left) / Window.Zoom;
        Plan.Moving = Moving - Window.Top;
    } else {
        Plan.FixedCell = (Fixed - Window.Top) / Window.Zoom * CellRow;
        Plan.Moving = Moving - Window.Left;
    }
    return Plan;
}

std::int64_t THeightGrid::CellOf(std::int64_t Column, std::int64_t Row) const
{
    const TStoredSpan Rows = StoredRows();
    const TStoredSpan Columns = StoredColumns();
    if (Row < Rows.First || Row >= Rows.End || Column < Columns.First || Column >= Columns.End)
        return -1;
    const std::int64_t Across = ColumnsReversed(Turn) ? Width - 1 - Column : Column;
    const std::int64_t Down = RowsReversed(Turn) ? Height - 1 - Row : Row;
    const std::int64_t U = Transposes(Turn) ? Down : Across;
    const std::int64_t V = Transposes(Turn) ? Across : Down;
    return (V - Window.Top) / Window.Zoom * CellRow + (U - Window.Left) / Window.Zoom;
}

template <typename TValue, typename TPut>
void THeightGrid::Walk(std::int64_t Row, std::span<const TValue> Pixels, TPut Put)
{
    const TRowPlan Plan = PlanRow(Row);
    if (!Plan.Inside)
        return;
    const TStoredSpan Columns = StoredColumns();
    const auto Count = std::min<std::size_t>(
        Pixels.size(), static_cast<std::size_t>(Columns.End - Columns.First));
    const std::int64_t Zoom = Window.Zoom;
    const std::int64_t Step = Transposes(Turn) ? CellRow : 1;
    std::int64_t Cell = Plan.FixedCell + Plan.Moving / Zoom * Step;
    std::int64_t Within = Plan.Moving % Zoom;
    for (std::size_t K = 0; K < Count; ++K) {
        Put(Cell, Pixels[K]);
        if (Plan.Direction > 0) {
            if (++Within == Zoom) {
                Within = 0;
                Cell += Step;
            }
        } else if (Within == 0) {
            Within = Zoom - 1;
            Cell -= Step;
        } else
            --Within;
    }
}

void THeightGrid::PutByte(std::int64_t Cell, std::uint8_t Value)
{
    const auto At = static_cast<std::size_t>(Cell);
    if (Direct) {
        Image.Pixels[At] = Value;
        return;
    }
    const std::uint8_t Grey = Kind == THeightKind::Indices ? GreyOf[Value] : Value;
    if (Sums.empty())
        WideSums[At] += Grey;
    else
        Sums[At] += Grey;
}

void THeightGrid::PutSample(std::int64_t Cell, double Value, bool Integer)
{
    if (std::isnan(Value) || (Missing && Value == *Missing))
        return;
    if (!Integer)
        IntegerSamples = false;
    const auto At = static_cast<std::size_t>(Cell);
    SampleSums[At] += Value;
    ++Counts[At];
}

std::size_t THeightGrid::AllRowsBytes() const
{
    return static_cast<std::size_t>(CellRow) * static_cast<std::size_t>(Window.Height);
}

// Direct: makes every row not yet made, each byte 0, before a row is put anywhere but next.
void THeightGrid::MakeAllRows()
{
    Image.Pixels.resize(AllRowsBytes(), 0);
}

void THeightGrid::AddBytes(std::int64_t Row, std::span<const std::uint8_t> Pixels)
{
    Allocate();
    if (Kind == THeightKind::Samples)
        return;
    if (Direct && Turn == TOrientation::AsStored) {
        // The common case: the row is the result's row as it is.
        if (Row < RowSpan.First || Row >= RowSpan.End)
            return;
        const auto Count
            = std::min<std::size_t>(Pixels.size(), static_cast<std::size_t>(Window.Width));
        const auto At = static_cast<std::size_t>((Row - Window.Top) * CellRow);
        if (Image.Pixels.size() == At) {
            const std::span<const std::uint8_t> Part = Pixels.first(Count);
            Image.Pixels.insert(Image.Pixels.end(), Part.begin(), Part.end());
            Image.Pixels.resize(At + static_cast<std::size_t>(CellRow), 0);
            return;
        }
        MakeAllRows();
        std::memcpy(Image.Pixels.data() + At, Pixels.data(), Count);
        return;
    }
    if (!Direct && !Transposes(Turn) && !ColumnsReversed(Turn)) {
        // A row of blocks, from the left: block by block.
        const TRowPlan Plan = PlanRow(Row);
        if (!Plan.Inside)
            return;
        const auto Count = std::min<std::size_t>(
            Pixels.size(), static_cast<std::size_t>(ColumnSpan.End - ColumnSpan.First));
        const std::int64_t Cell = Plan.FixedCell + Plan.Moving / Window.Zoom;
        SumBytes(
            Cell, Pixels.data(), Count, static_cast<std::size_t>(Plan.Moving % Window.Zoom), 1);
        return;
    }
    if (Direct)
        MakeAllRows();
    Walk(Row, Pixels, [this](std::int64_t Cell, std::uint8_t Value) { PutByte(Cell, Value); });
}

// Adds Count bytes to the cells from Cell on, the first Within pixels into its block and the
// next ones Step pixels apart, each byte a grey (an index turned into its entry's grey).
void THeightGrid::SumBytes(std::int64_t Cell, const std::uint8_t* Pixels, std::size_t Count,
    std::size_t Within, std::size_t Step)
{
    const auto Zoom = static_cast<std::size_t>(Window.Zoom);
    const auto At = static_cast<std::size_t>(Cell);
    // An index of a grey ramp is its own grey, and summed as it is.
    const std::uint8_t* Greys
        = Kind == THeightKind::Indices && !RampOfGreys ? GreyOf.data() : nullptr;
    const auto Sum = [&](auto* Cells) {
        if (Step == 1)
            SumRun(Cells + At, Pixels, Count, Within, Zoom, Greys);
        else
            SumSteps(Cells + At, Pixels, Count, Within, Step, Zoom, Greys);
    };
    if (Sums.empty())
        Sum(WideSums.data());
    else
        Sum(Sums.data());
}

void THeightGrid::AddSamples(std::int64_t Row, std::span<const std::uint16_t> Pixels)
{
    Allocate();
    if (Kind != THeightKind::Samples)
        return;
    const TRowPlan Plan = PlanRow(Row);
    if (!Transposes(Turn) && Plan.Direction > 0 && !Missing) {
        // The common case: the row runs along a row of cells, each taking a run of Zoom samples.
        // Integers are summed exactly as integers, then added once a cell: the same sum.
        if (!Plan.Inside)
            return;
        const auto Count = std::min<std::size_t>(
            Pixels.size(), static_cast<std::size_t>(ColumnSpan.End - ColumnSpan.First));
        const auto Zoom = static_cast<std::size_t>(Window.Zoom);
        auto Cell = static_cast<std::size_t>(Plan.FixedCell + Plan.Moving / Window.Zoom);
        std::size_t K = 0;
        std::size_t Run = Zoom - static_cast<std::size_t>(Plan.Moving % Window.Zoom);
        while (K < Count) {
            const std::size_t Start = K;
            const std::size_t End = std::min(Count, K + Run);
            std::uint64_t Sum = 0;
            for (; K < End; ++K)
                Sum += Pixels[K];
            SampleSums[Cell] += static_cast<double>(Sum);
            Counts[Cell] += static_cast<std::uint32_t>(End - Start);
            ++Cell;
            Run = Zoom;
        }
        return;
    }
    Walk(Row, Pixels,
        [this](std::int64_t Cell, std::uint16_t Value) { PutSample(Cell, Value, true); });
}

void THeightGrid::AddSamples(std::int64_t Row, std::span<const double> Pixels)
{
    Allocate();
    if (Kind != THeightKind::Samples)
        return;
    Walk(Row, Pixels, [this](std::int64_t Cell, double Value) { PutSample(Cell, Value, false); });
}

void THeightGrid::AddBytes(std::int64_t Row, std::span<const std::uint8_t> Pixels,
    std::int64_t FirstColumn, std::int64_t Step)
{
    Allocate();
    if (Kind == THeightKind::Samples || Step < 1)
        return;
    if (Direct)
        MakeAllRows();
    if (Turn == TOrientation::AsStored) {
        if (Row < RowSpan.First || Row >= RowSpan.End)
            return;
        // The pixels K in [From, Until) fall in the stored columns.
        const auto Inside = [&](std::int64_t Column) -> std::int64_t {
            const std::int64_t Before = Column - FirstColumn;
            if (Before <= 0)
                return 0;
            const auto Size = static_cast<std::int64_t>(Pixels.size());
            return std::min(Size, (Before + Step - 1) / Step);
        };
        const std::int64_t From = Inside(ColumnSpan.First);
        const std::int64_t Until = Inside(ColumnSpan.End);
        if (From >= Until)
            return;
        const std::int64_t Column = FirstColumn + From * Step - Window.Left;
        const auto Count = static_cast<std::size_t>(Until - From);
        const std::uint8_t* Values = Pixels.data() + From;
        if (Direct) {
            // The result's own row, every Step-th byte of it.
            std::uint8_t* Out = Image.Pixels.data() + (Row - Window.Top) * CellRow + Column;
            for (std::size_t K = 0; K < Count; ++K)
                Out[K * static_cast<std::size_t>(Step)] = Values[K];
            return;
        }
        SumBytes((Row - Window.Top) / Window.Zoom * CellRow + Column / Window.Zoom, Values, Count,
            static_cast<std::size_t>(Column % Window.Zoom), static_cast<std::size_t>(Step));
        return;
    }
    for (std::size_t K = 0; K < Pixels.size(); ++K) {
        const std::int64_t Cell = CellOf(FirstColumn + static_cast<std::int64_t>(K) * Step, Row);
        if (Cell >= 0)
            PutByte(Cell, Pixels[K]);
    }
}

void THeightGrid::AddSamples(std::int64_t Row, std::span<const std::uint16_t> Pixels,
    std::int64_t FirstColumn, std::int64_t Step)
{
    Allocate();
    if (Kind != THeightKind::Samples || Step < 1)
        return;
    for (std::size_t K = 0; K < Pixels.size(); ++K) {
        const std::int64_t Cell = CellOf(FirstColumn + static_cast<std::int64_t>(K) * Step, Row);
        if (Cell >= 0)
            PutSample(Cell, Pixels[K], true);
    }
}

std::uint64_t THeightGrid::BlockPixels(std::int64_t Cell) const
{
    const std::int64_t I = Cell % CellRow;
    const std::int64_t J = Cell / CellRow;
    const std::int64_t Zoom = Window.Zoom;
    const std::int64_t X = Window.Left + Zoom * I;
    const std::int64_t Y = Window.Top + Zoom * J;
    return static_cast<std::uint64_t>(std::min(X + Zoom, UprightWidth) - X)
        * static_cast<std::uint64_t>(std::min(Y + Zoom, UprightHeight) - Y);
}

TPicture THeightGrid::Finish()
{
    Allocate();
    TPicture Result;
    if (Direct) {
        MakeAllRows();
        Result = std::move(Image);
        Image = {};
        Result.Colours = Kind == THeightKind::Indices ? Table : GreyRampTable();
    } else {
        Result = BlankPicture(Window);
        Result.Colours = GreyRampTable();
    }
    Result.FullWidth = UprightWidth;
    Result.FullHeight = UprightHeight;
    Result.Stretched = Kind == THeightKind::Samples;
    if (Direct)
        return Result;
    const auto Columns = static_cast<std::size_t>(Window.Width);
    const auto Rows = static_cast<std::size_t>(Window.Height);
    const std::size_t Stride = Result.Stride();

    if (Kind != THeightKind::Samples) {
        for (std::size_t J = 0; J < Rows; ++J)
            for (std::size_t I = 0; I < Columns; ++I) {
                const std::size_t Cell = J * Columns + I;
                const std::uint64_t Sum = Sums.empty() ? WideSums[Cell] : Sums[Cell];
                const std::uint64_t Count = BlockPixels(static_cast<std::int64_t>(Cell));
                Result.Pixels[J * Stride + I]
                    = static_cast<std::uint8_t>((2 * Sum + Count) / (2 * Count));
            }
        return Result;
    }

    // Integer samples: the integer mean, then the exact stretch rounded half to even.
    const auto Mean = [&](std::size_t Cell) -> double {
        const double Sum = SampleSums[Cell];
        const std::uint32_t Count = Counts[Cell];
        if (!IntegerSamples)
            return Sum / Count;
        const auto Whole = static_cast<std::uint64_t>(Sum);
        return static_cast<double>((2 * Whole + Count) / (2 * std::uint64_t { Count }));
    };
    bool Any = false;
    double Low = 0;
    double High = 0;
    for (std::size_t Cell = 0; Cell < SampleSums.size(); ++Cell) {
        if (Counts[Cell] == 0)
            continue;
        const double Value = Mean(Cell);
        Low = Any ? std::min(Low, Value) : Value;
        High = Any ? std::max(High, Value) : Value;
        Any = true;
    }
    Flat.reset();
    if (!Any)
        return Result;
    if (Low == High) {
        Flat = Low;
        return Result;
    }
    for (std::size_t J = 0; J < Rows; ++J)
        for (std::size_t I = 0; I < Columns; ++I) {
            const std::size_t Cell = J * Columns + I;
            if (Counts[Cell] == 0)
                continue;
            const double Value = Mean(Cell);
            std::uint8_t Height8 = 0;
            if (IntegerSamples) {
                const auto Difference = static_cast<std::uint64_t>(High - Low);
                const std::uint64_t Scaled = static_cast<std::uint64_t>(Value - Low) * 255;
                std::uint64_t Quotient = Scaled / Difference;
                const std::uint64_t Twice = 2 * (Scaled % Difference);
                if (Twice > Difference || (Twice == Difference && Quotient % 2 == 1))
                    ++Quotient;
                Height8 = static_cast<std::uint8_t>(Quotient);
            } else
                Height8 = static_cast<std::uint8_t>(
                    std::clamp(std::nearbyint((Value - Low) * 255 / (High - Low)), 0.0, 255.0));
            Result.Pixels[J * Stride + I] = Height8;
        }
    return Result;
}

std::optional<double> THeightGrid::FlatSample() const
{
    return Flat;
}
