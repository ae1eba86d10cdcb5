// THeightGrid: where a reader puts what it decodes, row by row in the file's own order of rows
// and columns. It keeps only what the kept window shows, turned upright by the picture's
// orientation, each result pixel the mean of its Zoom x Zoom block of the upright picture, and
// holds nothing but the result: memory follows the window, never the picture.
//
// The rule for a block: the pixels of the upright picture with x in [Left + Zoom i, Left + Zoom i
// + Zoom) and y in [Top + Zoom j, ...), cut to the picture; its mean is (2 S + C) div (2 C) for
// the sum S of its C heights, rounded half up in integers. A block wholly outside the picture is
// not in the result (KeptSides gives the result's sides).
//
// Three kinds of height, fixed when the grid is made:
// - Bytes: 8-bit heights (grey, colour already turned grey by the rule). The result has the
//   grey-ramp table.
// - Indices: 8-bit indices into the file's colour table. At zoom 1 the result keeps the indices
//   and the table, as a BMP's bytes are; at any other zoom a mean of indices means nothing, so
//   each index is first turned into the grey of its entry by the rule and the result has the
//   grey-ramp table.
// - Samples: deeper values (16-bit, 32-bit integers, floats) with an optional "no data" value;
//   means of the valid samples of each block, then the result's own lowest and highest means
//   stretched to 0..255 ((v - Low) x 255 / (High - Low), rounded half to even; integer samples
//   take the integer mean first). No-data samples take no part in a mean nor in the extremes;
//   a block of no valid sample is height 0. A result whose valid means are all one value is all
//   0, and FlatSample says which value that was.
//
// Readers ask which stored rows and columns feed the window (StoredRows, StoredColumns) and
// read only those, as far as their format lets them.
//
// A negative origin is taken as 0. Sums are exact: 32-bit for bytes where a block cannot
// overflow them, 64-bit where it can; a double and a count (12 bytes a result pixel) for
// samples. Samples given as 16-bit integers are integer samples; once any comes as a double,
// means are plain quotients.
#pragma once

#include "Picture.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class THeightKind { Bytes, Indices, Samples };

// A span of stored rows or columns, [First, End).
struct TStoredSpan {
    std::int64_t First = 0;
    std::int64_t End = 0;
};

class THeightGrid {
public:
    // StoredWidth x StoredHeight as the file stores its pixels, before the orientation turns
    // them. Colours is the file's table for Indices; ignored otherwise. NoData marks samples
    // that are no height (Samples only; NaN is always no data).
    THeightGrid(std::int64_t StoredWidth, std::int64_t StoredHeight, TOrientation Orientation,
        TPictureWindow Keep, THeightKind Kind, const std::array<std::uint32_t, 256>& Colours = {},
        std::optional<double> NoData = {});

    // The result's sides, as KeptSides gives them for the upright picture.
    TPictureWindow Kept() const;
    // The stored rows, and the stored columns, that hold any pixel of the window.
    TStoredSpan StoredRows() const;
    TStoredSpan StoredColumns() const;

    // Stored row Row's pixels from stored column StoredColumns().First on, as many as the span
    // of columns holds (more are ignored, fewer are an error of the caller's). Rows come in any
    // order, each at most once; a row outside StoredRows() is ignored.
    void AddBytes(std::int64_t Row, std::span<const std::uint8_t> Pixels); // Bytes, Indices
    void AddSamples(std::int64_t Row, std::span<const std::uint16_t> Pixels); // Samples
    void AddSamples(std::int64_t Row, std::span<const double> Pixels); // Samples
    // A row given in part: Pixels[K] is stored column FirstColumn + K x Step, as an interlaced
    // PNG's pass delivers it; columns outside StoredColumns() are ignored. Each stored pixel
    // comes at most once, whichever call brings it.
    void AddBytes(std::int64_t Row, std::span<const std::uint8_t> Pixels, std::int64_t FirstColumn,
        std::int64_t Step);
    void AddSamples(std::int64_t Row, std::span<const std::uint16_t> Pixels,
        std::int64_t FirstColumn, std::int64_t Step);

    // The result: Kept() sides, FullWidth and FullHeight of the upright picture. Rows never
    // added are height 0 (index 0 for Indices). Called once: the result is moved out.
    TPicture Finish();
    // For Samples, after Finish: the one value every valid mean had when the result is flat.
    std::optional<double> FlatSample() const;

private:
    // Where a stored row's pixels land: the cell of the first column of the span, the step
    // between cells of neighbouring columns and its sign, and the row's place in its block.
    struct TRowPlan {
        bool Inside = false;
        std::int64_t FixedCell = 0; // the cell index of the coordinate the row fixes
        std::int64_t Moving = 0; // the moving coordinate's offset in the window, first column
        int Direction = 1; // +1 or -1 as the stored column grows
    };
    TRowPlan PlanRow(std::int64_t Row) const;
    TStoredSpan SpanOfRows() const;
    TStoredSpan SpanOfColumns() const;
    // The cell, in Cells' layout, of the stored pixel (Column, Row); -1 outside the window.
    std::int64_t CellOf(std::int64_t Column, std::int64_t Row) const;
    template <typename TValue, typename TPut>
    void Walk(std::int64_t Row, std::span<const TValue> Pixels, TPut Put);
    void PutByte(std::int64_t Cell, std::uint8_t Value);
    void SumBytes(std::int64_t Cell, const std::uint8_t* Pixels, std::size_t Count,
        std::size_t Within, std::size_t Step);
    void PutSample(std::int64_t Cell, double Value, bool Integer);
    // The number of upright pixels of the picture in the cell's block.
    std::uint64_t BlockPixels(std::int64_t Cell) const;
    void Allocate();
    void MakeAllRows();
    std::size_t AllRowsBytes() const;

    std::int64_t Width = 0; // stored
    std::int64_t Height = 0;
    std::int64_t UprightWidth = 0;
    std::int64_t UprightHeight = 0;
    TOrientation Turn = TOrientation::AsStored;
    TPictureWindow Window;
    TStoredSpan RowSpan; // StoredRows(), StoredColumns(), worked out once
    TStoredSpan ColumnSpan;
    THeightKind Kind = THeightKind::Bytes;
    std::array<std::uint32_t, 256> Table {};
    std::array<std::uint8_t, 256> GreyOf {};
    bool RampOfGreys = false; // every entry's grey is its index
    std::optional<double> Missing;
    bool Allocated = false;
    bool Direct = false; // zoom 1, bytes or indices: the result's own bytes, nothing summed
    std::int64_t CellRow = 0; // cells per result row: the stride when Direct, else the width
    TPicture Image; // Direct only
    std::vector<std::uint32_t> Sums;
    std::vector<std::uint64_t> WideSums;
    std::vector<double> SampleSums;
    std::vector<std::uint32_t> Counts;
    bool IntegerSamples = true;
    mutable std::optional<double> Flat;
};
