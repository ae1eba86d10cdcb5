#include "PngIndex.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

using namespace PictureRules;

namespace {

constexpr std::size_t WindowSize = 32768;
constexpr std::size_t ReadSize = 64 * 1024;

std::uint32_t Big32(const std::uint8_t* P)
{
    return static_cast<std::uint32_t>(P[0]) << 24 | static_cast<std::uint32_t>(P[1]) << 16
        | static_cast<std::uint32_t>(P[2]) << 8 | P[3];
}

using TChunk = TPngIndex::TChunk;
using TPoint = TPngIndex::TPoint;

// The IDAT chunks, which must follow each other, after whatever chunks come first. False when
// there are none, when a chunk runs past the file's end, or when there are more than Most.
bool FindChunks(const TByteSource& Source, std::vector<TChunk>& Chunks, std::size_t Most)
{
    std::uint64_t At = 8;
    std::uint64_t Start = 0;
    const std::uint64_t Size = Source.Size();
    for (;;) {
        std::uint8_t Head[8];
        if (At + 8 > Size || !Source.Read(At, Head))
            return false;
        const std::uint32_t Length = Big32(Head);
        const bool Data = std::memcmp(Head + 4, "IDAT", 4) == 0;
        if (Length > 0x7FFFFFFFu || At + 12 + Length > Size)
            return false;
        if (!Data && !Chunks.empty())
            return true;
        if (Data) {
            if (Chunks.size() == Most)
                return false;
            Chunks.push_back({ At + 8, Length, Start });
            Start += Length;
        }
        At += 12 + std::uint64_t { Length };
    }
}

// The compressed data from a place in it on, chunk after chunk. When it checks, the data is read
// from its start and each chunk's CRC is checked as its end is passed.
class TCompressed {
public:
    TCompressed(
        const TByteSource& From, const std::vector<TChunk>& Of, std::uint64_t Start, bool CheckCrc)
        : Source(From)
        , Chunks(Of)
        , Checks(CheckCrc)
        , Buffer(ReadSize)
    {
        while (Chunk < Chunks.size() && Chunks[Chunk].Start + Chunks[Chunk].Length <= Start)
            ++Chunk;
        if (Chunk < Chunks.size())
            Within = Start - Chunks[Chunk].Start;
        Crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
    }

    // The next bytes into Got, empty at the end of the data. False when the file no longer holds
    // them, a CRC is wrong, or the read is stopped.
    bool Next(std::span<const std::uint8_t>& Got)
    {
        Got = {};
        while (Chunk < Chunks.size() && Within == Chunks[Chunk].Length)
            if (!EndChunk())
                return false;
        if (Chunk == Chunks.size())
            return true;
        const TChunk& Of = Chunks[Chunk];
        const std::size_t Count
            = static_cast<std::size_t>(std::min<std::uint64_t>(Buffer.size(), Of.Length - Within));
        if (!Source.Read(Of.Offset + Within, { Buffer.data(), Count }))
            return false;
        if (Checks)
            Crc = crc32(Crc, Buffer.data(), static_cast<uInt>(Count));
        Within += Count;
        Got = { Buffer.data(), Count };
        return true;
    }

    // Whether the data ends here: every chunk read to its end, its CRC right.
    bool AtEnd()
    {
        while (Chunk < Chunks.size() && Within == Chunks[Chunk].Length)
            if (!EndChunk())
                return false;
        return Chunk == Chunks.size();
    }

private:
    bool EndChunk()
    {
        if (Checks) {
            std::uint8_t Stored[4];
            if (!Source.Read(Chunks[Chunk].Offset + Chunks[Chunk].Length, Stored)
                || Big32(Stored) != Crc)
                return false;
            Crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
        }
        ++Chunk;
        Within = 0;
        return true;
    }

    const TByteSource& Source;
    const std::vector<TChunk>& Chunks;
    bool Checks;
    std::vector<std::uint8_t> Buffer;
    std::size_t Chunk = 0;
    std::uint64_t Within = 0;
    uLong Crc = 0;
};

// One row undone from its filter against the row above it (unfiltered), Pixel bytes a pixel.
bool Unfilter(std::uint8_t Filter, std::uint8_t* Row, const std::uint8_t* Above, std::size_t Length,
    std::size_t Pixel)
{
    switch (Filter) {
    case 0:
        return true;
    case 1:
        for (std::size_t I = Pixel; I < Length; ++I)
            Row[I] = static_cast<std::uint8_t>(Row[I] + Row[I - Pixel]);
        return true;
    case 2:
        for (std::size_t I = 0; I < Length; ++I)
            Row[I] = static_cast<std::uint8_t>(Row[I] + Above[I]);
        return true;
    case 3:
        for (std::size_t I = 0; I < Length; ++I) {
            const unsigned Left = I >= Pixel ? Row[I - Pixel] : 0;
            Row[I] = static_cast<std::uint8_t>(Row[I] + ((Left + Above[I]) >> 1));
        }
        return true;
    case 4:
        for (std::size_t I = 0; I < Length; ++I) {
            const int A = I >= Pixel ? Row[I - Pixel] : 0;
            const int B = Above[I];
            const int C = I >= Pixel ? Above[I - Pixel] : 0;
            const int ToA = std::abs(B - C);
            const int ToB = std::abs(A - C);
            const int ToC = std::abs(A + B - 2 * C);
            const int Guess = ToA <= ToB && ToA <= ToC ? A : ToB <= ToC ? B : C;
            Row[I] = static_cast<std::uint8_t>(Row[I] + Guess);
        }
        return true;
    default:
        return false;
    }
}

// The output of inflate, made into unfiltered rows from row First on, after Skip bytes that
// come before it.
class TRows {
public:
    TRows(std::size_t RowLength, std::size_t PixelLength, std::int64_t First,
        const std::vector<std::uint8_t>& AboveFirst, std::uint64_t Skipped)
        : Length(RowLength)
        , Pixel(PixelLength)
        , Row(First)
        , Skip(Skipped)
        , Current(RowLength + 1)
        , Above(RowLength, 0)
    {
        if (!AboveFirst.empty())
            std::copy(AboveFirst.begin(), AboveFirst.end(), Above.begin());
    }

    // Takes Size bytes; Put(Row, Pixels) is called for each row they complete. False at a filter
    // that is no filter.
    template <typename TPut>
    bool Take(const std::uint8_t* Data, std::size_t Size, TPut&& Put)
    {
        const std::size_t Skipping = static_cast<std::size_t>(std::min<std::uint64_t>(Skip, Size));
        Skip -= Skipping;
        Data += Skipping;
        Size -= Skipping;
        while (Size > 0) {
            const std::size_t Count = std::min(Size, Current.size() - Fill);
            std::memcpy(Current.data() + Fill, Data, Count);
            Fill += Count;
            Data += Count;
            Size -= Count;
            if (Fill < Current.size())
                break;
            if (!Unfilter(Current[0], Current.data() + 1, Above.data(), Length, Pixel))
                return false;
            std::memcpy(Above.data(), Current.data() + 1, Length);
            Fill = 0;
            Put(Row, Above.data());
            ++Row;
        }
        return true;
    }

    // The next row to complete, and the last one completed.
    std::int64_t Next() const { return Row; }
    const std::vector<std::uint8_t>& Last() const { return Above; }

private:
    std::size_t Length;
    std::size_t Pixel;
    std::int64_t Row;
    std::uint64_t Skip;
    std::vector<std::uint8_t> Current;
    std::vector<std::uint8_t> Above;
    std::size_t Fill = 0;
};

class TInflate {
public:
    explicit TInflate(int WindowBits) { Ready = inflateInit2(&Stream, WindowBits) == Z_OK; }
    ~TInflate()
    {
        if (Ready)
            inflateEnd(&Stream);
    }
    TInflate(const TInflate&) = delete;
    TInflate& operator=(const TInflate&) = delete;

    z_stream Stream {};
    bool Ready = false;
};

std::uint64_t PointBytes(const TPoint& Point)
{
    return sizeof(TPoint) + Point.Window.capacity() + Point.Above.capacity();
}

} // namespace

// A row's samples from stored column First on, as many as Samples holds.
std::vector<std::uint16_t>& TPngIndex::SamplesOf(
    const std::uint8_t* Pixels, std::int64_t First, std::vector<std::uint16_t>& Samples) const
{
    const std::uint8_t* Sample = Pixels + static_cast<std::size_t>(First) * PixelBytes;
    for (std::uint16_t& Value : Samples) {
        Value = static_cast<std::uint16_t>(Sample[0] << 8 | Sample[1]);
        Sample += PixelBytes;
    }
    return Samples;
}

std::optional<TPngIndex> TPngIndex::Make(const TByteSource& Source, std::uint64_t MaxBytes,
    const std::vector<TPictureWindow>& Also, std::vector<TPicture>* AlsoRead)
{
    TPngIndex Index;
    try {
        Index.Head = ReadPngHead(Source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const TPngHead& Head = Index.Head;
    if (Head.Depth != 16 || (Head.ColourType != 0 && Head.ColourType != 4) || Head.Interlaced
        || Head.Width == 0 || Head.Height == 0)
        return std::nullopt;
    Index.PixelBytes = Head.ColourType == 4 ? 4 : 2;
    Index.RowBytes = Head.Width * Index.PixelBytes;
    // The chunks' list is small beside the places, however many chunks the data comes in.
    if (!FindChunks(Source, Index.Chunks,
            std::max<std::size_t>(
                1 << 16, static_cast<std::size_t>(MaxBytes / 4 / sizeof(TChunk)))))
        return std::nullopt;

    const std::uint64_t RowSize = Index.RowBytes + 1;
    const std::uint64_t Total = RowSize * Head.Height;
    const std::uint64_t EachPoint = sizeof(TPoint) + WindowSize + Index.RowBytes;
    // Places about evenly spread over the output, at the first block boundary after each span.
    const std::uint64_t Span
        = std::max<std::uint64_t>(1, Total / std::max<std::uint64_t>(1, MaxBytes / EachPoint));
    std::uint64_t Used = Index.Chunks.capacity() * sizeof(TChunk);
    // The first place is the start, right after the two bytes of zlib's header.
    Index.Points.push_back({ 2, 0, 0, {}, 0, {} });

    TInflate Inflate(0);
    if (!Inflate.Ready)
        return std::nullopt;
    z_stream& Z = Inflate.Stream;
    TCompressed In(Source, Index.Chunks, 0, true);
    TRows Rows(Index.RowBytes, Index.PixelBytes, 0, {}, 0);
    std::vector<std::uint8_t> Window(WindowSize);
    std::uint64_t Out = 0;
    std::uint64_t Consumed = 0;
    bool Waiting = false; // the newest place waits for the row above its first row
    // The windows read in the same pass, each with the stored rows and columns it needs.
    struct TAlso {
        THeightGrid Grid;
        TStoredSpan Rows;
        TStoredSpan Columns;
        std::vector<std::uint16_t> Samples;
    };
    std::vector<TAlso> Others;
    if (AlsoRead)
        for (const TPictureWindow& Keep : Also) {
            THeightGrid Grid(Head.Width, Head.Height, Head.Orientation, Keep, THeightKind::Samples);
            const TPictureWindow Kept = Grid.Kept();
            if (std::int64_t { Kept.Width } * Kept.Height > MaxKeptPixels)
                return std::nullopt;
            const TStoredSpan Stored = Grid.StoredRows();
            const TStoredSpan Columns = Grid.StoredColumns();
            Others.push_back({ std::move(Grid), Stored, Columns,
                std::vector<std::uint16_t>(
                    static_cast<std::size_t>(Columns.End - Columns.First)) });
        }
    const auto Put = [&](std::int64_t Row, const std::uint8_t* Pixels) {
        for (TAlso& Other : Others)
            if (Row >= Other.Rows.First && Row < Other.Rows.End)
                Other.Grid.AddSamples(
                    Row, Index.SamplesOf(Pixels, Other.Columns.First, Other.Samples));
        TPoint& Newest = Index.Points.back();
        if (Waiting && Newest.FirstRow == Row + 1) {
            Newest.Above.assign(Pixels, Pixels + Index.RowBytes);
            Waiting = false;
        }
    };
    int Result = Z_OK;
    do {
        if (Z.avail_in == 0) {
            std::span<const std::uint8_t> Got;
            if (!In.Next(Got) || Got.empty())
                return std::nullopt;
            Z.next_in = const_cast<Bytef*>(Got.data());
            Z.avail_in = static_cast<uInt>(Got.size());
        }
        if (Z.avail_out == 0) {
            Z.next_out = Window.data();
            Z.avail_out = WindowSize;
        }
        std::uint8_t* const From = Z.next_out;
        const uInt Before = Z.avail_in;
        Result = inflate(&Z, Z_BLOCK);
        if (Result != Z_OK && Result != Z_STREAM_END)
            return std::nullopt;
        const auto Made = static_cast<std::size_t>(Z.next_out - From);
        Consumed += Before - Z.avail_in;
        if (Out + Made > Total || !Rows.Take(From, Made, Put))
            return std::nullopt;
        Out += Made;
        const bool AtBlock = (Z.data_type & 128) != 0 && (Z.data_type & 64) == 0;
        if (Result == Z_STREAM_END || !AtBlock || Waiting || Out - Index.Points.back().Out < Span)
            continue;
        const auto FirstRow = static_cast<std::int64_t>((Out + RowSize - 1) / RowSize);
        if (FirstRow >= Head.Height || FirstRow <= Index.Points.back().FirstRow
            || Used + EachPoint > MaxBytes)
            continue;
        TPoint Point;
        Point.In = Consumed;
        Point.Bits = Z.data_type & 7;
        Point.Out = Out;
        Point.FirstRow = FirstRow;
        // The output so far, oldest first: once the buffer has wrapped, from the write position
        // on and then up to it; before, just up to it.
        const std::size_t At = WindowSize - Z.avail_out;
        Point.Window = Window;
        if (Out >= WindowSize)
            std::rotate(Point.Window.begin(),
                Point.Window.begin() + static_cast<std::ptrdiff_t>(At), Point.Window.end());
        else
            Point.Window.resize(At);
        Point.Window.shrink_to_fit();
        if (Out == static_cast<std::uint64_t>(FirstRow) * RowSize)
            Point.Above = Rows.Last();
        else
            Waiting = true;
        Used += EachPoint;
        Index.Points.push_back(std::move(Point));
    } while (Result != Z_STREAM_END);
    // Every row, and nothing after the last: not a byte of data left over, every CRC checked.
    if (Out != Total || Z.avail_in != 0 || !In.AtEnd() || Waiting)
        return std::nullopt;
    if (AlsoRead) {
        AlsoRead->clear();
        for (TAlso& Other : Others) {
            AlsoRead->push_back(Other.Grid.Finish());
            AlsoRead->back().FlatSample = Other.Grid.FlatSample();
        }
    }
    return Index;
}

std::uint64_t TPngIndex::Bytes() const
{
    std::uint64_t Sum = Chunks.capacity() * sizeof(TChunk) + Points.capacity() * sizeof(TPoint);
    for (const TPoint& Point : Points)
        Sum += PointBytes(Point) - sizeof(TPoint);
    return Sum;
}

namespace {

// Decodes rows [From, End) from Point on, handing each unfiltered row to Put. False when the
// bytes are not what they were when indexed, or the source ends early.
template <typename TPut>
bool DecodeFrom(const TByteSource& Source, const std::vector<TChunk>& Chunks, const TPoint& Point,
    std::size_t RowBytes, std::size_t PixelBytes, std::int64_t End, TPut&& Put)
{
    TInflate Inflate(-15);
    if (!Inflate.Ready)
        return false;
    z_stream& Z = Inflate.Stream;
    TCompressed In(Source, Chunks, Point.In - (Point.Bits != 0 ? 1 : 0), false);
    std::span<const std::uint8_t> Got;
    if (Point.Bits != 0) {
        if (!In.Next(Got) || Got.empty())
            return false;
        if (inflatePrime(&Z, Point.Bits, Got[0] >> (8 - Point.Bits)) != Z_OK)
            return false;
        Got = Got.subspan(1);
    }
    if (!Point.Window.empty()
        && inflateSetDictionary(&Z, Point.Window.data(), static_cast<uInt>(Point.Window.size()))
            != Z_OK)
        return false;
    const std::uint64_t RowSize = RowBytes + 1;
    TRows Rows(RowBytes, PixelBytes, Point.FirstRow, Point.Above,
        static_cast<std::uint64_t>(Point.FirstRow) * RowSize - Point.Out);
    std::vector<std::uint8_t> Output(ReadSize);
    Z.next_in = const_cast<Bytef*>(Got.data());
    Z.avail_in = static_cast<uInt>(Got.size());
    while (Rows.Next() < End) {
        if (Z.avail_in == 0) {
            if (!In.Next(Got) || Got.empty())
                return false;
            Z.next_in = const_cast<Bytef*>(Got.data());
            Z.avail_in = static_cast<uInt>(Got.size());
        }
        Z.next_out = Output.data();
        Z.avail_out = static_cast<uInt>(Output.size());
        const int Result = inflate(&Z, Z_NO_FLUSH);
        if (Result != Z_OK && Result != Z_STREAM_END)
            return false;
        const auto Made = static_cast<std::size_t>(Z.next_out - Output.data());
        if (!Rows.Take(Output.data(), Made, [&](std::int64_t Row, const std::uint8_t* Pixels) {
                if (Row < End)
                    Put(Row, Pixels);
            }))
            return false;
        if (Result == Z_STREAM_END && Rows.Next() < End)
            return false;
    }
    return true;
}

} // namespace

TPicture TPngIndex::Read(const TByteSource& Source, TPictureWindow Keep) const
{
    THeightGrid Grid(Head.Width, Head.Height, Head.Orientation, Keep, THeightKind::Samples);
    CheckCompressedKept(Grid.Kept(), "PNG");
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    if (Rows.First < Rows.End) {
        // The rows in a few pieces of about the same length, each decoded from the last place at
        // or above its first row, the first piece here and the others by threads of their own.
        const unsigned Threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        const auto PlaceAbove = [&](std::int64_t Row) {
            const auto After = std::upper_bound(Points.begin(), Points.end(), Row,
                [](std::int64_t Of, const TPoint& Point) { return Of < Point.FirstRow; });
            return static_cast<std::size_t>(After - Points.begin()) - 1;
        };
        std::vector<std::size_t> Starts;
        for (unsigned Piece = 0; Piece < Threads; ++Piece) {
            const std::size_t Place
                = PlaceAbove(Rows.First + (Rows.End - Rows.First) * Piece / Threads);
            if (Starts.empty() || Place != Starts.back())
                Starts.push_back(Place);
        }
        std::mutex Adding;
        std::atomic<bool> Failed { false };
        std::exception_ptr Failure;
        const auto Decode = [&](std::size_t Piece) {
            const std::int64_t End
                = Piece + 1 < Starts.size() ? Points[Starts[Piece + 1]].FirstRow : Rows.End;
            std::vector<std::uint16_t> Samples(
                static_cast<std::size_t>(Columns.End - Columns.First));
            try {
                const bool Done = DecodeFrom(Source, Chunks, Points[Starts[Piece]], RowBytes,
                    PixelBytes, End, [&](std::int64_t Row, const std::uint8_t* Pixels) {
                        if (Row < Rows.First || Failed)
                            return;
                        SamplesOf(Pixels, Columns.First, Samples);
                        const std::lock_guard Guard(Adding);
                        Grid.AddSamples(Row, Samples);
                    });
                if (!Done)
                    Failed = true;
            } catch (...) {
                const std::lock_guard Guard(Adding);
                Failure = std::current_exception();
                Failed = true;
            }
        };
        // A piece whose thread cannot be started is decoded here too.
        std::vector<std::thread> Others;
        std::vector<std::size_t> Here = { 0 };
        for (std::size_t Piece = 1; Piece < Starts.size(); ++Piece) {
            try {
                Others.emplace_back(Decode, Piece);
            } catch (const std::system_error&) {
                Here.push_back(Piece);
            }
        }
        for (const std::size_t Piece : Here)
            Decode(Piece);
        for (std::thread& Other : Others)
            Other.join();
        if (Failure)
            std::rethrow_exception(Failure);
        if (Failed)
            Fail(SInvalidBitmap, "the PNG's image data is no longer what it was");
    }
    TPicture Image = Grid.Finish();
    Image.FlatSample = Grid.FlatSample();
    return Image;
}
