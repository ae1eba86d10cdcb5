#include "BmpReader.h"

#include "Exceptions.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

using TBytesView = std::span<const std::uint8_t>;

// All offsets and sizes are 64-bit: every field is at most 32 bits, so sums and products of a
// few of them cannot wrap, whatever a header claims.
using TSize = std::uint64_t;

constexpr std::int64_t MaxSide = 65535;
// RLE data can claim any size in a few bytes, so the picture it may paint is capped.
constexpr std::int64_t MaxRlePixels = std::int64_t { 1 } << 26;
constexpr TSize FileHeaderSize = 14;

constexpr std::uint32_t Uncompressed = 0;
constexpr std::uint32_t Rle8 = 1;
constexpr std::uint32_t Rle4 = 2;
constexpr std::uint32_t Bitfields = 3;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t Os2HeaderSize = 64;

constexpr std::uint32_t Opaque = 0xFF000000;

[[noreturn]] void Fail(const char* Message)
{
    throw EBitmapError(Message);
}

bool Fits(TBytesView Bytes, TSize Offset, TSize Length)
{
    return Offset <= Bytes.size() && Length <= Bytes.size() - Offset;
}

std::uint8_t Read8(TBytesView Bytes, TSize Offset)
{
    if (!Fits(Bytes, Offset, 1))
        Fail(SReadError);
    return Bytes[Offset];
}

std::uint16_t Read16(TBytesView Bytes, TSize Offset)
{
    if (!Fits(Bytes, Offset, 2))
        Fail(SReadError);
    return static_cast<std::uint16_t>(Bytes[Offset] | Bytes[Offset + 1] << 8);
}

std::uint32_t Read32(TBytesView Bytes, TSize Offset)
{
    if (!Fits(Bytes, Offset, 4))
        Fail(SReadError);
    return static_cast<std::uint32_t>(Bytes[Offset])
        | static_cast<std::uint32_t>(Bytes[Offset + 1]) << 8
        | static_cast<std::uint32_t>(Bytes[Offset + 2]) << 16
        | static_cast<std::uint32_t>(Bytes[Offset + 3]) << 24;
}

std::uint8_t Grey(std::uint32_t R, std::uint32_t G, std::uint32_t B)
{
    return static_cast<std::uint8_t>((299 * R + 587 * G + 114 * B + 500) / 1000);
}

std::uint8_t Grey(std::uint32_t Argb)
{
    return Grey(Argb >> 16 & 0xFF, Argb >> 8 & 0xFF, Argb & 0xFF);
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

THeader ReadHeader(TBytesView Bytes)
{
    THeader Header;
    Header.Size = Read32(Bytes, FileHeaderSize);
    switch (Header.Size) {
    case CoreHeaderSize:
    case 40:
    case 52:
    case 56:
    case Os2HeaderSize:
    case 108:
    case 124:
        break;
    default:
        Fail(SInvalidBitmap);
    }
    if (!Fits(Bytes, FileHeaderSize, Header.Size))
        Fail(SReadError);

    const TSize At = FileHeaderSize + 4;
    if (Header.Size == CoreHeaderSize) {
        Header.Width = Read16(Bytes, At);
        Header.Height = Read16(Bytes, At + 2);
        Header.Planes = Read16(Bytes, At + 4);
        Header.BitCount = Read16(Bytes, At + 6);
        return Header;
    }
    Header.Width = static_cast<std::int32_t>(Read32(Bytes, At));
    // Widened before negating, so that INT_MIN becomes a large height and not undefined.
    const std::int64_t Height = static_cast<std::int32_t>(Read32(Bytes, At + 4));
    Header.TopDown = Height < 0;
    Header.Height = std::abs(Height);
    Header.Planes = Read16(Bytes, At + 8);
    Header.BitCount = Read16(Bytes, At + 10);
    Header.Compression = Read32(Bytes, At + 12);
    Header.ColoursUsed = Read32(Bytes, At + 28);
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

void Validate(const THeader& Header)
{
    if (Header.Planes != 1 || Header.Width <= 0 || Header.Height == 0 || Header.Width > MaxSide
        || Header.Height > MaxSide || !KnownEncoding(Header))
        Fail(SInvalidBitmap);
    const bool Rle = Header.Compression == Rle8 || Header.Compression == Rle4;
    // Run-length data is painted from the bottom row up; a top-down one has no meaning.
    if (Rle && (Header.TopDown || Header.Width * Header.Height > MaxRlePixels))
        Fail(SInvalidBitmap);
}

std::size_t OutputStride(std::int64_t Width)
{
    return static_cast<std::size_t>(Width + 3) / 4 * 4;
}

TBmpImage Blank(const THeader& Header)
{
    TBmpImage Image;
    Image.Width = static_cast<int>(Header.Width);
    Image.Height = static_cast<int>(Header.Height);
    Image.Stride = OutputStride(Header.Width);
    Image.Pixels.assign(Image.Stride * static_cast<std::size_t>(Header.Height), 0);
    return Image;
}

std::array<std::uint32_t, 256> GreyRamp()
{
    std::array<std::uint32_t, 256> Ramp {};
    for (std::uint32_t I = 0; I < Ramp.size(); ++I)
        Ramp[I] = Opaque | I * 0x010101;
    return Ramp;
}

// Writes stored row by stored row, so each converter only says how one row becomes greys
// or indices; which output row a stored row lands on depends on the header alone.
template <typename TConvertRow>
TBmpImage ReadUncompressed(
    TBytesView Bytes, const THeader& Header, TSize PixelStart, TConvertRow ConvertRow)
{
    const auto Width = static_cast<TSize>(Header.Width);
    const auto Height = static_cast<TSize>(Header.Height);
    const TSize Bits = Width * Header.BitCount;
    const TSize SourceStride = (Bits + 31) / 32 * 4;
    // Many writers leave out the last row's fill bytes, so only its pixels must be there.
    if (!Fits(Bytes, PixelStart, SourceStride * (Height - 1) + (Bits + 7) / 8))
        Fail(SReadError);

    TBmpImage Image = Blank(Header);
    for (TSize Row = 0; Row < Height; ++Row) {
        const std::uint8_t* Source = Bytes.data() + PixelStart + Row * SourceStride;
        const TSize Target = Header.TopDown ? Row : Height - 1 - Row;
        ConvertRow(Source, Image.Pixels.data() + Target * Image.Stride, Width);
    }
    return Image;
}

// Walks the run-length escapes, calling Paint(Row, X, Index) for each pixel that lands inside
// the picture. Rows count up from the bottom, as the data stores them.
template <typename TPaint>
void DecodeRle(TBytesView Bytes, TSize Pos, const THeader& Header, bool Nibbles, TPaint Paint)
{
    const auto Width = static_cast<TSize>(Header.Width);
    const auto Height = static_cast<TSize>(Header.Height);
    const auto Next = [&] { return Read8(Bytes, Pos++); };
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
        const std::uint8_t Count = Next();
        const std::uint8_t Value = Next();
        if (Count > 0) {
            for (TSize I = 0; I < Count && X + I < Width; ++I)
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
            X += Next();
            Y += Next();
            if (Y >= Height)
                return;
            break;
        }
        default: {
            const TSize Length = Nibbles ? (Value + 1u) / 2 : Value;
            const TSize Padded = Length + Length % 2;
            if (!Fits(Bytes, Pos, Padded))
                Fail(SReadError);
            for (TSize I = 0; I < Value && X + I < Width; ++I)
                Paint(Y, X + I, PixelOf(Bytes[Pos + (Nibbles ? I / 2 : I)], I));
            X += Value;
            Pos += Padded;
            break;
        }
        }
    }
}

template <typename TMap>
TBmpImage ReadRle(TBytesView Bytes, const THeader& Header, TSize PixelStart, TMap Map)
{
    TBmpImage Image = Blank(Header);
    const auto Height = static_cast<TSize>(Header.Height);
    DecodeRle(Bytes, PixelStart, Header, Header.Compression == Rle4,
        [&](TSize Y, TSize X, std::uint8_t Index) {
            Image.Pixels[(Height - 1 - Y) * Image.Stride + X] = Map(Index);
        });
    return Image;
}

std::array<std::uint32_t, 3> DefaultMasks(std::uint16_t BitCount)
{
    if (BitCount == 16)
        return { 0x7C00, 0x03E0, 0x001F };
    return { 0xFF0000, 0x00FF00, 0x0000FF };
}

} // namespace

TBmpImage ReadBmp(std::span<const std::uint8_t> Bytes)
{
    if (Bytes.size() < FileHeaderSize)
        Fail(SReadError);
    if (Bytes[0] != 'B' || Bytes[1] != 'M')
        Fail(SInvalidBitmap);
    const TSize OffBits = Read32(Bytes, 10);

    const THeader Header = ReadHeader(Bytes);
    Validate(Header);

    TSize TableStart = FileHeaderSize + Header.Size;
    std::array<std::uint32_t, 3> Masks = DefaultMasks(Header.BitCount);
    if (Header.Compression == Bitfields) {
        const TSize MasksAt = FileHeaderSize + 40;
        // The 40-byte header keeps its masks after itself; the longer ones hold them inside.
        if (Header.Size == 40)
            TableStart += 12;
        Masks = { Read32(Bytes, MasksAt), Read32(Bytes, MasksAt + 4), Read32(Bytes, MasksAt + 8) };
    }

    const bool Core = Header.Size == CoreHeaderSize;
    const TSize EntrySize = Core ? 3 : 4;
    TSize Entries = Header.ColoursUsed;
    if (Core)
        Entries = Header.BitCount <= 8 ? TSize { 1 } << Header.BitCount : 0;
    else if (Entries == 0 && Header.BitCount <= 8)
        Entries = TSize { 1 } << Header.BitCount;
    // Writers often claim more colours than they store, so the table stops where the pixels begin.
    const TSize Room = OffBits > TableStart ? OffBits - TableStart : 0;
    Entries = std::min({ Entries, TSize { 256 }, Room / EntrySize });
    if (!Fits(Bytes, TableStart, Entries * EntrySize))
        Fail(SReadError);

    std::array<std::uint32_t, 256> Colours;
    Colours.fill(Opaque);
    for (TSize I = 0; I < Entries; ++I) {
        const std::uint8_t* Entry = Bytes.data() + TableStart + I * EntrySize;
        Colours[I] = Opaque | static_cast<std::uint32_t>(Entry[2]) << 16
            | static_cast<std::uint32_t>(Entry[1]) << 8 | Entry[0];
    }
    const TSize PixelStart = std::max(OffBits, TableStart + Entries * EntrySize);

    if (Header.BitCount == 8) {
        const auto Keep = [](std::uint8_t Index) { return Index; };
        TBmpImage Image = Header.Compression == Rle8
            ? ReadRle(Bytes, Header, PixelStart, Keep)
            : ReadUncompressed(Bytes, Header, PixelStart,
                [](const std::uint8_t* Source, std::uint8_t* Target, TSize Width) {
                    std::copy_n(Source, Width, Target);
                });
        Image.Colours = Colours;
        return Image;
    }

    std::array<std::uint8_t, 256> GreyOf {};
    for (std::size_t I = 0; I < GreyOf.size(); ++I)
        GreyOf[I] = Grey(Colours[I]);
    const auto ToGrey = [&GreyOf](std::uint8_t Index) { return GreyOf[Index]; };

    TBmpImage Image;
    switch (Header.BitCount) {
    case 1:
    case 4: {
        if (Header.Compression == Rle4) {
            Image = ReadRle(Bytes, Header, PixelStart, ToGrey);
            break;
        }
        const unsigned Bits = Header.BitCount;
        const unsigned PerByte = 8 / Bits;
        const unsigned Low = (1u << Bits) - 1;
        Image = ReadUncompressed(Bytes, Header, PixelStart,
            [&](const std::uint8_t* Source, std::uint8_t* Target, TSize Width) {
                for (TSize X = 0; X < Width; ++X) {
                    // Leftmost pixel in the most significant bits.
                    const auto Shift = (PerByte - 1 - X % PerByte) * Bits;
                    Target[X] = ToGrey(
                        static_cast<std::uint8_t>(unsigned { Source[X / PerByte] } >> Shift & Low));
                }
            });
        break;
    }
    case 24:
        Image = ReadUncompressed(Bytes, Header, PixelStart,
            [](const std::uint8_t* Source, std::uint8_t* Target, TSize Width) {
                for (TSize X = 0; X < Width; ++X, Source += 3)
                    Target[X] = Grey(Source[2], Source[1], Source[0]);
            });
        break;
    default: {
        const TChannel Red(Masks[0]);
        const TChannel Green(Masks[1]);
        const TChannel Blue(Masks[2]);
        const TSize PixelBytes = Header.BitCount / 8u;
        Image = ReadUncompressed(Bytes, Header, PixelStart,
            [&](const std::uint8_t* Source, std::uint8_t* Target, TSize Width) {
                for (TSize X = 0; X < Width; ++X, Source += PixelBytes) {
                    std::uint32_t Pixel = static_cast<std::uint32_t>(Source[0])
                        | static_cast<std::uint32_t>(Source[1]) << 8;
                    if (PixelBytes == 4)
                        Pixel |= static_cast<std::uint32_t>(Source[2]) << 16
                            | static_cast<std::uint32_t>(Source[3]) << 24;
                    Target[X] = Grey(Red(Pixel), Green(Pixel), Blue(Pixel));
                }
            });
        break;
    }
    }
    Image.Colours = GreyRamp();
    return Image;
}
