#include "BmpReader.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <string>

namespace {

// All offsets and sizes are 64-bit: every field is at most 32 bits, so sums and products of a
// few of them cannot wrap, whatever a header claims.
using TSize = std::uint64_t;

constexpr std::int64_t MaxSide = 65535;
// RLE data can claim any size in a few bytes, so the part of it that is kept is capped.
constexpr std::int64_t MaxRlePixels = std::int64_t { 1 } << 26;
constexpr TSize FileHeaderSize = 14;

// The kinds of header, named by their sizes.
constexpr std::uint32_t CoreHeaderSize = 12; // OS/2 1.x: 16-bit sides, 3-byte colours.
constexpr std::uint32_t InfoHeaderSize = 40; // Masks, when asked for, follow it.
constexpr std::uint32_t InfoMasksHeaderSize = 52; // Red, green and blue masks inside.
constexpr std::uint32_t InfoAlphaHeaderSize = 56; // An alpha mask as well.
constexpr std::uint32_t Os2HeaderSize = 64; // OS/2 2.x.
constexpr std::uint32_t ColourSpaceHeaderSize = 108; // A colour space and its end points.
constexpr std::uint32_t ProfileHeaderSize = 124; // A colour profile as well.
constexpr TSize MaxHeaderSize = ProfileHeaderSize;

// The compression field.
constexpr std::uint32_t Uncompressed = 0;
constexpr std::uint32_t Rle8 = 1;
constexpr std::uint32_t Rle4 = 2;
constexpr std::uint32_t Bitfields = 3; // Huffman coding in the OS/2 2.x header.
constexpr std::uint32_t Jpeg = 4; // Run-length 24-bit in the OS/2 2.x header.
constexpr std::uint32_t Png = 5;
constexpr std::uint32_t AlphaBitfields = 6;

constexpr TSize MasksSize = 12;
constexpr TSize MaxColours = 256;
// Every header field, mask and colour entry lies in the first HeadSize bytes: the longest
// header, then a full table of 4-byte entries (a 40-byte header with masks is shorter).
constexpr TSize HeadSize = FileHeaderSize + MaxHeaderSize + MaxColours * 4;
static_assert(FileHeaderSize + InfoHeaderSize + MasksSize + MaxColours * 4 <= HeadSize);

// Run-length data is read through a window of this size.
constexpr std::size_t RleChunk = 64 * 1024;

using PictureRules::Fail;
using PictureRules::Str;

const char* CompressionName(std::uint32_t Compression, std::uint32_t HeaderSize)
{
    const bool Os2 = HeaderSize == Os2HeaderSize;
    switch (Compression) {
    case Uncompressed:
        return "none";
    case Rle8:
        return "8-bit run-length";
    case Rle4:
        return "4-bit run-length";
    case Bitfields:
        return Os2 ? "Huffman" : "bit fields";
    case Jpeg:
        return Os2 ? "24-bit run-length" : "JPEG";
    case Png:
        return "PNG";
    case AlphaBitfields:
        return "bit fields with alpha";
    default:
        return "unknown";
    }
}

// The file's first bytes, where every header field lies, and the size of the whole source, which
// says whether a field is there at all.
class THead {
public:
    explicit THead(const TByteSource& From)
        : Source(From)
        , Total(From.Size())
        , Bytes(static_cast<std::size_t>(std::min(Total, HeadSize)))
    {
        if (!Source.Read(0, Bytes))
            Fail(SReadError,
                "the file ended while its first " + Str(Bytes.size()) + " bytes were read");
    }

    TSize Size() const { return Total; }

    bool Fits(TSize Offset, TSize Length) const
    {
        return Offset <= Total && Length <= Total - Offset;
    }

    // Fails with the field's name when the file ends before it.
    void Need(TSize Offset, TSize Length, const char* What) const
    {
        if (!Fits(Offset, Length))
            Fail(SReadError,
                std::string("the file ends at byte ") + Str(Total) + ", inside " + What + " (bytes "
                    + Str(Offset) + " to " + Str(Offset + Length) + ")");
    }

    const std::uint8_t* At(TSize Offset, TSize Length, const char* What) const
    {
        Need(Offset, Length, What);
        // Only header fields, masks and colour entries are read through here, and they all lie
        // in the head, which is the whole file when that is shorter.
        assert(Offset + Length <= Bytes.size());
        return Bytes.data() + Offset;
    }

    std::uint16_t Read16(TSize Offset, const char* What) const
    {
        const std::uint8_t* P = At(Offset, 2, What);
        return static_cast<std::uint16_t>(P[0] | P[1] << 8);
    }

    std::uint32_t Read32(TSize Offset, const char* What) const
    {
        const std::uint8_t* P = At(Offset, 4, What);
        return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8
            | static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
    }

    const TByteSource& Source;

private:
    TSize Total;
    std::vector<std::uint8_t> Bytes;
};

std::uint8_t Grey(std::uint32_t Argb)
{
    return GreyFromRgb(Argb >> 16 & 0xFF, Argb >> 8 & 0xFF, Argb & 0xFF);
}

// One colour channel of a 16- or 32-bit pixel, widened to 0..255 whatever its bit count.
class TChannel {
public:
    explicit TChannel(std::uint32_t ChannelMask)
        : Mask(ChannelMask)
    {
        if (Mask == 0)
            return; // countr_zero would give 32, and shifting by that is undefined.
        Shift = std::countr_zero(Mask);
        Max = (std::uint64_t { 1 } << std::bit_width(Mask >> Shift)) - 1;
    }

    std::uint32_t operator()(std::uint32_t Pixel) const
    {
        if (Mask == 0)
            return 0;
        const std::uint64_t Value = (Pixel & Mask) >> Shift;
        // Rounded division: Max is odd, so Value * 255 / Max never lands on a half.
        return static_cast<std::uint32_t>((2 * Value * 255 + Max) / (2 * Max));
    }

private:
    std::uint32_t Mask = 0;
    int Shift = 0;
    std::uint64_t Max = 1;
};

struct THeader {
    std::uint32_t Size = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0; // Always positive; TopDown says which way the rows run.
    bool TopDown = false;
    std::uint16_t Planes = 0;
    std::uint16_t BitCount = 0;
    std::uint32_t Compression = Uncompressed;
    std::uint32_t ColoursUsed = 0;
};

THeader ReadHeader(const THead& Head)
{
    THeader Header;
    Header.Size = Head.Read32(FileHeaderSize, "the header size");
    switch (Header.Size) {
    case CoreHeaderSize:
    case InfoHeaderSize:
    case InfoMasksHeaderSize:
    case InfoAlphaHeaderSize:
    case Os2HeaderSize:
    case ColourSpaceHeaderSize:
    case ProfileHeaderSize:
        break;
    default:
        Fail(SInvalidBitmap, "header size " + Str(Header.Size) + " is no header kind we read");
    }
    Head.Need(FileHeaderSize, Header.Size, "the header");

    const TSize At = FileHeaderSize + 4;
    if (Header.Size == CoreHeaderSize) {
        Header.Width = Head.Read16(At, "the width");
        Header.Height = Head.Read16(At + 2, "the height");
        Header.Planes = Head.Read16(At + 4, "the planes");
        Header.BitCount = Head.Read16(At + 6, "the bits per pixel");
        return Header;
    }
    Header.Width = static_cast<std::int32_t>(Head.Read32(At, "the width"));
    // Widened before negating, so that INT_MIN becomes a large height and not undefined.
    const std::int64_t Height = static_cast<std::int32_t>(Head.Read32(At + 4, "the height"));
    Header.TopDown = Height < 0;
    Header.Height = std::abs(Height);
    Header.Planes = Head.Read16(At + 8, "the planes");
    Header.BitCount = Head.Read16(At + 10, "the bits per pixel");
    Header.Compression = Head.Read32(At + 12, "the compression");
    Header.ColoursUsed = Head.Read32(At + 28, "the colour count");
    return Header;
}

bool KnownEncoding(const THeader& Header)
{
    switch (Header.Compression) {
    case Uncompressed:
        switch (Header.BitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
        }
    case Rle8:
        return Header.BitCount == 8;
    case Rle4:
        return Header.BitCount == 4;
    case Bitfields:
        // The OS/2 2.x header uses this number for Huffman coding, which we do not read.
        return Header.Size != Os2HeaderSize && (Header.BitCount == 16 || Header.BitCount == 32);
    default:
        return false;
    }
}

bool IsRle(const THeader& Header)
{
    return Header.Compression == Rle8 || Header.Compression == Rle4;
}

void Validate(const THeader& Header)
{
    if (Header.Planes != 1)
        Fail(SInvalidBitmap, "planes " + Str(Header.Planes) + ", not 1");
    if (Header.Width <= 0 || Header.Width > MaxSide)
        Fail(SInvalidBitmap, "width " + std::to_string(Header.Width) + " is not 1 to 65535");
    if (Header.Height == 0 || Header.Height > MaxSide)
        Fail(SInvalidBitmap,
            "height " + std::string(Header.TopDown ? "-" : "") + std::to_string(Header.Height)
                + " is not 1 to 65535 rows");
    if (!KnownEncoding(Header)) {
        if (Header.Compression == Uncompressed)
            Fail(SInvalidBitmap, Str(Header.BitCount) + " bits per pixel is not read");
        Fail(SInvalidBitmap,
            "compression " + Str(Header.Compression) + " ("
                + CompressionName(Header.Compression, Header.Size) + ") with "
                + Str(Header.BitCount) + " bits per pixel is not read");
    }
    // Run-length data is painted from the bottom row up; a top-down one has no meaning.
    if (IsRle(Header) && Header.TopDown)
        Fail(SInvalidBitmap, "run-length data with its rows stored top row first");
}

// The sides of the result: the kept window, never more than the picture.
struct TKept {
    TSize Width = 0;
    TSize Height = 0;
};

TKept KeptOf(const THeader& Header, TPictureWindow Keep)
{
    const TPictureWindow Sides = KeptSides(Keep, Header.Width, Header.Height);
    return { static_cast<TSize>(Sides.Width), static_cast<TSize>(Sides.Height) };
}

// Run-length data paints a picture of any size in a few bytes, so only the part that is kept is
// allocated, and that only up to a cap. A caller that keeps the whole picture meets the cap for
// a picture beyond it; one that keeps a window never does for a window within it.
void CheckRleKept(const THeader& Header, TKept Kept)
{
    if (!IsRle(Header) || Kept.Width * Kept.Height <= MaxRlePixels)
        return;
    const bool Whole = Kept.Width == static_cast<TSize>(Header.Width)
        && Kept.Height == static_cast<TSize>(Header.Height);
    Fail(SInvalidBitmap,
        "run-length picture of " + std::to_string(Header.Width) + " x "
            + std::to_string(Header.Height) + " pixels, over the cap of "
            + std::to_string(MaxRlePixels)
            + (Whole
                    ? std::string()
                    : " kept at once, for the kept " + Str(Kept.Width) + " x " + Str(Kept.Height)));
}

// Reads only the stored rows that feed the window, and of each only the bytes of the needed
// columns, from where they lie in the file (the top rows of a bottom-up file are at its end).
// Each converter only says how the pixels of one row from a given column on become greys or
// indices.
template <typename TConvertRow>
TPicture ReadUncompressed(const THead& Head, const THeader& Header, TSize PixelStart,
    THeightGrid& Grid, TConvertRow ConvertRow)
{
    const auto Width = static_cast<TSize>(Header.Width);
    const auto Height = static_cast<TSize>(Header.Height);
    const TSize Bits = Width * Header.BitCount;
    const TSize SourceStride = (Bits + 31) / 32 * 4;
    // Many writers leave out the last row's fill bytes, so only its pixels must be there. The
    // whole picture must be there, kept or not, so that a cut file fails whatever is kept.
    const TSize Needed = SourceStride * (Height - 1) + (Bits + 7) / 8;
    if (!Head.Fits(PixelStart, Needed))
        Fail(SReadError,
            "the file ends at byte " + Str(Head.Size()) + " of the " + Str(PixelStart + Needed)
                + " its pixels need");

    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto First = static_cast<TSize>(Columns.First);
    const auto Count = static_cast<TSize>(Columns.End - Columns.First);
    const TSize Skip = First * Header.BitCount / 8;
    const TSize EndByte = (static_cast<TSize>(Columns.End) * Header.BitCount + 7) / 8;
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(Count == 0 ? 0 : EndByte - Skip));
    std::vector<std::uint8_t> Values(static_cast<std::size_t>(Count));
    const auto Kept = static_cast<TSize>(Rows.End - Rows.First);
    // The kept rows are read in the file's order, the source told of them ahead.
    const TSize FirstStored
        = Header.TopDown ? static_cast<TSize>(Rows.First) : Height - static_cast<TSize>(Rows.End);
    TReadAhead Ahead(Head.Source, PixelStart + FirstStored * SourceStride + Skip, SourceStride,
        Row.size(), Kept);
    for (TSize I = 0; I < Kept; ++I) {
        Ahead.Before(I);
        const TSize Stored = FirstStored + I;
        const TSize Target = Header.TopDown ? Stored : Height - 1 - Stored;
        const TSize Offset = PixelStart + Stored * SourceStride;
        if (!Head.Source.Read(Offset + Skip, Row))
            Fail(SReadError,
                "the file ended while row " + Str(Stored) + " was read at byte " + Str(Offset)
                    + ": it shrank");
        // 8-bit rows are the values as they lie.
        if (Header.BitCount == 8)
            Grid.AddBytes(static_cast<std::int64_t>(Target), Row);
        else {
            ConvertRow(Row.data(), First, Values.data(), Count);
            Grid.AddBytes(static_cast<std::int64_t>(Target), Values);
        }
    }
    return Grid.Finish();
}

// Run-length data, read byte by byte through a window of the file.
class TRleStream {
public:
    TRleStream(const THead& From, TSize Start)
        : Head(From)
        , Pos(Start)
    {
    }

    std::uint8_t Next()
    {
        // Pos only grows and starts at or after the buffer, which is empty at first.
        if (Pos - BufferStart >= Buffer.size())
            Fill(1);
        return Buffer[static_cast<std::size_t>(Pos++ - BufferStart)];
    }

    // The next Length bytes, which stay valid until the next call.
    const std::uint8_t* Take(TSize Length)
    {
        if (Pos - BufferStart + Length > Buffer.size())
            Fill(Length);
        const std::uint8_t* Bytes = Buffer.data() + (Pos - BufferStart);
        Pos += Length;
        return Bytes;
    }

private:
    void Fill(TSize Length)
    {
        if (!Head.Fits(Pos, Length))
            Fail(SReadError,
                "the run-length data ends at byte " + Str(Head.Size())
                    + (Length == 1 ? ", before the end of the picture"
                                   : ", inside the absolute run of bytes " + Str(Pos) + " to "
                                + Str(Pos + Length)));
        const TSize Size = std::min<TSize>(RleChunk, Head.Size() - Pos);
        Buffer.resize(static_cast<std::size_t>(Size));
        if (!Head.Source.Read(Pos, Buffer))
            Fail(SReadError,
                "the file ended while run-length data was read at byte " + Str(Pos)
                    + ": it shrank");
        BufferStart = Pos;
    }

    const THead& Head;
    TSize Pos;
    TSize BufferStart = 0;
    std::vector<std::uint8_t> Buffer;
};

// Walks the run-length escapes to the end of the data, calling Paint(Row, X, Index) for each
// pixel that lands inside the kept window. Rows count up from the bottom, as the data stores
// them.
template <typename TPaint>
void DecodeRle(const THead& Head, TSize PixelStart, const THeader& Header, TStoredSpan Rows,
    TStoredSpan Columns, TPaint Paint)
{
    const bool Nibbles = Header.Compression == Rle4;
    const auto Height = static_cast<TSize>(Header.Height);
    // Rows count from the bottom here: the kept ones are painted between these.
    const TSize FirstKept = Height - static_cast<TSize>(Rows.End);
    const TSize EndKept = Height - static_cast<TSize>(Rows.First);
    const auto Left = static_cast<TSize>(Columns.First);
    const auto Right = static_cast<TSize>(Columns.End);
    TRleStream Data(Head, PixelStart);
    const auto PixelOf = [Nibbles](std::uint8_t Byte, TSize I) -> std::uint8_t {
        if (!Nibbles)
            return Byte;
        return I % 2 == 0 ? static_cast<std::uint8_t>(Byte >> 4)
                          : static_cast<std::uint8_t>(Byte & 0x0F);
    };
    // X may run past the row end: runs are clipped there, never wrapped onto the next row.
    TSize X = 0;
    TSize Y = 0;
    for (;;) {
        const std::uint8_t Count = Data.Next();
        const std::uint8_t Value = Data.Next();
        if (Count > 0) {
            if (Y >= FirstKept && Y < EndKept)
                for (TSize I = X < Left ? Left - X : 0; I < Count && X + I < Right; ++I)
                    Paint(Y, X + I, PixelOf(Value, I));
            X += Count;
            continue;
        }
        switch (Value) {
        case 0:
            X = 0;
            if (++Y >= Height)
                return;
            break;
        case 1:
            return;
        case 2: {
            X += Data.Next();
            Y += Data.Next();
            if (Y >= Height)
                return;
            break;
        }
        default: {
            const TSize Length = Nibbles ? (Value + 1u) / 2 : Value;
            const std::uint8_t* Bytes = Data.Take(Length + Length % 2);
            if (Y >= FirstKept && Y < EndKept)
                for (TSize I = X < Left ? Left - X : 0; I < Value && X + I < Right; ++I)
                    Paint(Y, X + I, PixelOf(Bytes[Nibbles ? I / 2 : I], I));
            X += Value;
            break;
        }
        }
    }
}

// The data paints rows from the bottom up, each pixel at most once, so one row is gathered at a
// time and handed over, unpainted pixels 0, when the data moves past it.
template <typename TMap>
TPicture ReadRle(
    const THead& Head, const THeader& Header, TSize PixelStart, THeightGrid& Grid, TMap Map)
{
    const auto Height = static_cast<TSize>(Header.Height);
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto Left = static_cast<TSize>(Columns.First);
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(Columns.End - Columns.First), 0);
    // The next row, counted from the bottom, to hand over.
    TSize Next = Height - static_cast<TSize>(Rows.End);
    const TSize End = Height - static_cast<TSize>(Rows.First);
    const auto HandOver = [&](TSize Until) {
        for (; Next < Until && Next < End; ++Next) {
            Grid.AddBytes(static_cast<std::int64_t>(Height - 1 - Next), Row);
            std::fill(Row.begin(), Row.end(), 0);
        }
    };
    DecodeRle(Head, PixelStart, Header, Rows, Columns, [&](TSize Y, TSize X, std::uint8_t Index) {
        HandOver(Y);
        Row[static_cast<std::size_t>(X - Left)] = Map(Index);
    });
    HandOver(End);
    return Grid.Finish();
}

std::array<std::uint32_t, 3> DefaultMasks(std::uint16_t BitCount)
{
    if (BitCount == 16)
        return { 0x7C00, 0x03E0, 0x001F };
    return { 0xFF0000, 0x00FF00, 0x0000FF };
}

} // namespace

TPicture ReadBmp(std::span<const std::uint8_t> Bytes, TPictureWindow Keep)
{
    return ReadBmp(TSpanSource(Bytes), Keep);
}

TPicture ReadBmp(const TByteSource& From, TPictureWindow Keep)
{
    const THead Head(From);
    if (Head.Size() < FileHeaderSize)
        Fail(SReadError,
            "the file has " + Str(Head.Size()) + " bytes, fewer than the 14 of its file header");
    const std::uint8_t* Magic = Head.At(0, 2, "the signature");
    if (Magic[0] != 'B' || Magic[1] != 'M')
        Fail(SInvalidBitmap, "the file does not start with BM");
    const TSize OffBits = Head.Read32(10, "the offset to the pixels");

    const THeader Header = ReadHeader(Head);
    Validate(Header);
    const TKept Kept = KeptOf(Header, Keep);
    CheckRleKept(Header, Kept);
    const THeightKind Kind = Header.BitCount == 8 ? THeightKind::Indices : THeightKind::Bytes;

    TSize TableStart = FileHeaderSize + Header.Size;
    std::array<std::uint32_t, 3> Masks = DefaultMasks(Header.BitCount);
    if (Header.Compression == Bitfields) {
        const TSize MasksAt = FileHeaderSize + InfoHeaderSize;
        // The 40-byte header keeps its masks after itself; the longer ones hold them inside.
        if (Header.Size == InfoHeaderSize)
            TableStart += MasksSize;
        Masks = { Head.Read32(MasksAt, "the red mask"), Head.Read32(MasksAt + 4, "the green mask"),
            Head.Read32(MasksAt + 8, "the blue mask") };
    }

    const bool Core = Header.Size == CoreHeaderSize;
    const TSize EntrySize = Core ? 3 : 4;
    TSize Entries = Header.ColoursUsed;
    if (Core)
        Entries = Header.BitCount <= 8 ? TSize { 1 } << Header.BitCount : 0;
    else if (Entries == 0 && Header.BitCount <= 8)
        Entries = TSize { 1 } << Header.BitCount;
    Entries = std::min(Entries, MaxColours);
    // Writers often claim more colours than they store, so the table stops where the pixels
    // begin. An offset that leaves room for no entry at all points into the headers or at the
    // table itself: an indexed picture cannot do without its table, so the offset is taken as
    // pointing just after it.
    const bool OffsetInHeaders = OffBits < TableStart + EntrySize;
    if (!(OffsetInHeaders && Header.BitCount <= 8)) {
        const TSize Room = OffBits > TableStart ? OffBits - TableStart : 0;
        Entries = std::min(Entries, Room / EntrySize);
    }
    Head.Need(TableStart, Entries * EntrySize, "the colour table");

    std::array<std::uint32_t, 256> Colours;
    Colours.fill(OpaqueBlack);
    for (TSize I = 0; I < Entries; ++I) {
        const std::uint8_t* Entry
            = Head.At(TableStart + I * EntrySize, EntrySize, "the colour table");
        Colours[I] = OpaqueBlack | static_cast<std::uint32_t>(Entry[2]) << 16
            | static_cast<std::uint32_t>(Entry[1]) << 8 | Entry[0];
    }
    const TSize PixelStart = std::max(OffBits, TableStart + Entries * EntrySize);
    THeightGrid Grid(Header.Width, Header.Height, TOrientation::AsStored, Keep, Kind, Colours);

    if (Header.BitCount == 8) {
        const auto Keep8 = [](std::uint8_t Index) { return Index; };
        // Never called: ReadUncompressed hands 8-bit rows over as they lie.
        const auto Copy8 = [](const std::uint8_t*, TSize, std::uint8_t*, TSize) { return; };
        return Header.Compression == Rle8 ? ReadRle(Head, Header, PixelStart, Grid, Keep8)
                                          : ReadUncompressed(Head, Header, PixelStart, Grid, Copy8);
    }

    std::array<std::uint8_t, 256> GreyOf {};
    for (std::size_t I = 0; I < GreyOf.size(); ++I)
        GreyOf[I] = Grey(Colours[I]);
    const auto ToGrey = [&GreyOf](std::uint8_t Index) { return GreyOf[Index]; };

    TPicture Image;
    switch (Header.BitCount) {
    case 1:
    case 4: {
        if (Header.Compression == Rle4) {
            Image = ReadRle(Head, Header, PixelStart, Grid, ToGrey);
            break;
        }
        const unsigned Bits = Header.BitCount;
        const unsigned PerByte = 8 / Bits;
        const unsigned Low = (1u << Bits) - 1;
        Image = ReadUncompressed(Head, Header, PixelStart, Grid,
            [&](const std::uint8_t* Source, TSize First, std::uint8_t* Target, TSize Width) {
                // Source starts at the byte that holds column First.
                const TSize Phase = First % PerByte;
                for (TSize X = 0; X < Width; ++X) {
                    const TSize At = Phase + X;
                    // Leftmost pixel in the most significant bits.
                    const auto Shift = (PerByte - 1 - At % PerByte) * Bits;
                    Target[X] = ToGrey(static_cast<std::uint8_t>(
                        unsigned { Source[At / PerByte] } >> Shift & Low));
                }
            });
        break;
    }
    case 24:
        Image = ReadUncompressed(Head, Header, PixelStart, Grid,
            [](const std::uint8_t* Source, TSize, std::uint8_t* Target, TSize Width) {
                for (TSize X = 0; X < Width; ++X, Source += 3)
                    Target[X] = GreyFromRgb(Source[2], Source[1], Source[0]);
            });
        break;
    default: {
        const TChannel Red(Masks[0]);
        const TChannel Green(Masks[1]);
        const TChannel Blue(Masks[2]);
        const TSize PixelBytes = Header.BitCount / 8u;
        Image = ReadUncompressed(Head, Header, PixelStart, Grid,
            [&](const std::uint8_t* Source, TSize, std::uint8_t* Target, TSize Width) {
                for (TSize X = 0; X < Width; ++X, Source += PixelBytes) {
                    std::uint32_t Pixel = static_cast<std::uint32_t>(Source[0])
                        | static_cast<std::uint32_t>(Source[1]) << 8;
                    if (PixelBytes == 4)
                        Pixel |= static_cast<std::uint32_t>(Source[2]) << 16
                            | static_cast<std::uint32_t>(Source[3]) << 24;
                    Target[X] = GreyFromRgb(Red(Pixel), Green(Pixel), Blue(Pixel));
                }
            });
        break;
    }
    }
    return Image;
}
