#include "PnmReader.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <algorithm>
#include <string>

using namespace PictureRules;

namespace {

bool IsSpace(int Byte)
{
    return Byte == ' ' || Byte == '\t' || Byte == '\n' || Byte == '\v' || Byte == '\f'
        || Byte == '\r';
}

class THeaderReader {
public:
    explicit THeaderReader(const TByteSource& From)
        : Bytes(From, 4096)
    {
    }

    int Next(const char* What)
    {
        const int Byte = Bytes.Next();
        if (Byte < 0)
            Fail(SReadError,
                "the file ends at byte " + Str(Bytes.Size()) + ", inside the header's " + What);
        return Byte;
    }

    // A decimal field after whitespace and comments. Values far past any limit are kept as
    // read up to 10^12, which is enough to say what they were.
    std::uint64_t Number(const char* What, bool Last = false)
    {
        int Byte = Next(What);
        for (;;) {
            if (Byte == '#') {
                while (Byte != '\n' && Byte != '\r')
                    Byte = Next(What);
            } else if (!IsSpace(Byte))
                break;
            Byte = Next(What);
        }
        if (Byte < '0' || Byte > '9')
            Fail(SInvalidBitmap,
                std::string("the ") + What + " is not a decimal number: byte "
                    + Str(static_cast<unsigned>(Byte)) + " at " + Str(Bytes.Position() - 1));
        std::uint64_t Value = 0;
        while (Byte >= '0' && Byte <= '9') {
            Value = std::min<std::uint64_t>(
                Value * 10 + static_cast<unsigned>(Byte - '0'), 1'000'000'000'000);
            Byte = Next(What);
        }
        // The last byte read ends the number; after the maxval it is the one whitespace byte
        // before the samples.
        if (!IsSpace(Byte) && (Last || Byte != '#'))
            Fail(SInvalidBitmap,
                std::string("the ") + What + " is followed by byte "
                    + Str(static_cast<unsigned>(Byte)) + ", not by whitespace");
        if (Byte == '#')
            Bytes.Seek(Bytes.Position() - 1);
        return Value;
    }

    std::uint64_t Position() const { return Bytes.Position(); }
    std::uint64_t Size() const { return Bytes.Size(); }

private:
    TByteStream Bytes;
};

struct TPnmHeader {
    int Channels = 1;
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    std::uint32_t MaxValue = 0;
    std::uint64_t RasterStart = 0;
};

TPnmHeader ReadHeader(const TByteSource& Source)
{
    THeaderReader Header(Source);
    if (Header.Next("signature") != 'P')
        Fail(SInvalidBitmap, "the file does not start with P");
    const int Kind = Header.Next("signature");
    switch (Kind) {
    case '5':
    case '6':
        break;
    case '1':
        Fail(SInvalidBitmap, "P1, a plain-text PBM picture, is not read");
    case '2':
        Fail(SInvalidBitmap, "P2, a plain-text PGM picture, is not read");
    case '3':
        Fail(SInvalidBitmap, "P3, a plain-text PPM picture, is not read");
    case '4':
        Fail(SInvalidBitmap, "P4, a PBM picture of bits, is not read");
    case '7':
        Fail(SInvalidBitmap, "P7, a PAM picture, is not read");
    default:
        Fail(SInvalidBitmap,
            "P followed by byte " + Str(static_cast<unsigned>(Kind)) + " is no PGM or PPM");
    }
    TPnmHeader Result;
    Result.Channels = Kind == '6' ? 3 : 1;
    Result.Width = Header.Number("width");
    CheckSide(static_cast<std::int64_t>(Result.Width), "width");
    Result.Height = Header.Number("height");
    CheckSide(static_cast<std::int64_t>(Result.Height), "height");
    const std::uint64_t MaxValue = Header.Number("maxval", true);
    if (MaxValue == 0 || MaxValue > 65535)
        Fail(SInvalidBitmap, "maxval " + Str(MaxValue) + " is not 1 to 65535");
    Result.MaxValue = static_cast<std::uint32_t>(MaxValue);
    Result.RasterStart = Header.Position();
    return Result;
}

} // namespace

TPicture ReadPnm(const TByteSource& Source, TPictureWindow Keep)
{
    const TPnmHeader Header = ReadHeader(Source);
    const std::uint64_t SampleBytes = Header.MaxValue > 255 ? 2 : 1;
    const std::uint64_t PixelBytes = SampleBytes * static_cast<std::uint64_t>(Header.Channels);
    const std::uint64_t RowBytes = Header.Width * PixelBytes;
    const std::uint64_t Needed = RowBytes * Header.Height;
    const std::uint64_t Size = Source.Size();
    if (Header.RasterStart > Size || Needed > Size - Header.RasterStart)
        Fail(SReadError,
            "the file ends at byte " + Str(Size) + " of the " + Str(Header.RasterStart + Needed)
                + " its pixels need");

    const std::uint32_t MaxValue = Header.MaxValue;
    const bool Wide = Header.Channels == 1 && SampleBytes == 2;
    THeightGrid Grid(static_cast<std::int64_t>(Header.Width),
        static_cast<std::int64_t>(Header.Height), TOrientation::AsStored, Keep,
        Wide ? THeightKind::Samples : THeightKind::Bytes);
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    const auto Count = static_cast<std::uint64_t>(Rows.End - Rows.First);
    const std::uint64_t Skip = static_cast<std::uint64_t>(Columns.First) * PixelBytes;
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(Width * PixelBytes));
    const auto SampleAt = [&](std::size_t I) -> std::uint32_t {
        const std::uint32_t Value = SampleBytes == 2
            ? static_cast<std::uint32_t>(Row[2 * I] << 8 | Row[2 * I + 1])
            : Row[I];
        return std::min(Value, MaxValue);
    };
    const std::uint64_t First
        = Header.RasterStart + static_cast<std::uint64_t>(Rows.First) * RowBytes;
    TReadAhead Ahead(Source, First + Skip, RowBytes, Row.size(), Count);
    const auto ReadRow = [&](std::uint64_t I) {
        Ahead.Before(I);
        const std::uint64_t Y = static_cast<std::uint64_t>(Rows.First) + I;
        const std::uint64_t Offset = Header.RasterStart + Y * RowBytes + Skip;
        if (!Source.Read(Offset, Row))
            Fail(SReadError,
                "the file ended while row " + Str(Y) + " was read at byte " + Str(Offset)
                    + ": it shrank");
    };

    if (Wide) {
        std::vector<std::uint16_t> Samples(Width);
        for (std::uint64_t I = 0; I < Count; ++I) {
            ReadRow(I);
            for (std::size_t X = 0; X < Width; ++X)
                Samples[X] = static_cast<std::uint16_t>(SampleAt(X));
            Grid.AddSamples(Rows.First + static_cast<std::int64_t>(I), Samples);
        }
        TPicture Image = Grid.Finish();
        Image.FlatSample = Grid.FlatSample();
        return Image;
    }

    // Rounded to the nearest of 0..255; maxval 255 keeps every sample as it is.
    const auto To8
        = [MaxValue](std::uint32_t Value) { return (2 * Value * 255 + MaxValue) / (2 * MaxValue); };
    std::vector<std::uint8_t> Greys(Width);
    for (std::uint64_t I = 0; I < Count; ++I) {
        ReadRow(I);
        for (std::size_t X = 0; X < Width; ++X) {
            if (Header.Channels == 1) {
                Greys[X] = static_cast<std::uint8_t>(SampleAt(X));
            } else {
                const std::size_t At = 3 * X;
                Greys[X]
                    = GreyFromRgb(To8(SampleAt(At)), To8(SampleAt(At + 1)), To8(SampleAt(At + 2)));
            }
        }
        Grid.AddBytes(Rows.First + static_cast<std::int64_t>(I), Greys);
    }
    return Grid.Finish();
}
