#include "PnmReader.h"

#include "Exceptions.h"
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

    const TPictureWindow Kept = KeptSides(
        Keep, static_cast<std::int64_t>(Header.Width), static_cast<std::int64_t>(Header.Height));
    const std::uint32_t MaxValue = Header.MaxValue;
    const auto Width = static_cast<std::size_t>(Kept.Width);
    const auto Rows = static_cast<std::size_t>(Kept.Height);
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(Width * PixelBytes));
    const auto SampleAt = [&](std::size_t I) -> std::uint32_t {
        const std::uint32_t Value = SampleBytes == 2
            ? static_cast<std::uint32_t>(Row[2 * I] << 8 | Row[2 * I + 1])
            : Row[I];
        return std::min(Value, MaxValue);
    };
    TReadAhead Ahead(Source, Header.RasterStart, RowBytes, Row.size(), Rows);
    const auto ReadRow = [&](std::uint64_t Y) {
        Ahead.Before(Y);
        const std::uint64_t Offset = Header.RasterStart + Y * RowBytes;
        if (!Source.Read(Offset, Row))
            Fail(SReadError,
                "the file ended while row " + Str(Y) + " was read at byte " + Str(Offset)
                    + ": it shrank");
    };

    if (Header.Channels == 1 && SampleBytes == 2) {
        std::vector<std::uint16_t> Samples(Width * static_cast<std::size_t>(Rows));
        for (std::uint64_t Y = 0; Y < Rows; ++Y) {
            ReadRow(Y);
            for (std::size_t X = 0; X < Width; ++X)
                Samples[static_cast<std::size_t>(Y) * Width + X]
                    = static_cast<std::uint16_t>(SampleAt(X));
        }
        return StretchGrey16(Samples, Kept);
    }

    TPicture Image = BlankPicture(Kept);
    Image.Colours = GreyRampTable();
    // Rounded to the nearest of 0..255; maxval 255 keeps every sample as it is.
    const auto To8
        = [MaxValue](std::uint32_t Value) { return (2 * Value * 255 + MaxValue) / (2 * MaxValue); };
    for (std::uint64_t Y = 0; Y < Rows; ++Y) {
        ReadRow(Y);
        std::uint8_t* Target = Image.Pixels.data() + Y * Image.Stride();
        for (std::size_t X = 0; X < Width; ++X) {
            if (Header.Channels == 1) {
                Target[X] = static_cast<std::uint8_t>(SampleAt(X));
            } else {
                const std::size_t At = 3 * X;
                Target[X]
                    = GreyFromRgb(To8(SampleAt(At)), To8(SampleAt(At + 1)), To8(SampleAt(At + 2)));
            }
        }
    }
    return Image;
}
