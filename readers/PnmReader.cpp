/*
 * Turns a PBM, PGM, PPM or PAM picture into rows of heights for a THeightGrid. The header is
 * parsed first, byte by byte, into one record that says what the samples mean, how large they may
 * be and at which byte they start. That record then steers the reading: rows of a binary raster
 * are fetched at computed offsets, while the samples of a text raster are drawn in order from its
 * start. Both ways fill the same buffer of 32-bit samples, which is then turned into 8-bit greys
 * or 16-bit samples and given to the grid, top row first. Malformed input leaves through Fail, so
 * no status is passed back between the steps.
 */
#include "PnmReader.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <algorithm>
#include <string>
#include <string_view>

using namespace PictureRules;

namespace {

// Spelled out rather than taken from the C library, so that no locale matters; the negative value
// a stream gives at its end is simply no space.
bool IsSpace(int Byte)
{
    return Byte == ' ' || Byte == '\t' || Byte == '\n' || Byte == '\v' || Byte == '\f'
        || Byte == '\r';
}

// Values far past any limit are kept as read up to 10^12, which is enough to say what they were.
constexpr std::uint64_t Saturated = 1'000'000'000'000;

// Takes the header's bytes strictly in order, so that once the last field or line has been read,
// Position is the raster's start.
class THeaderReader {
public:
    explicit THeaderReader(const TByteSource& From)
        : Bytes(From, 4096)
    {
    }

    // The end of the file becomes an error here, so the loops in Number and Line need no end test
    // of their own and still stop on a cut file. What names the field for the message.
    int Next(const char* What)
    {
        const int Byte = Bytes.Next();
        if (Byte < 0)
            Fail(SReadError,
                "the file ends at byte " + Str(Bytes.Size()) + ", inside the header's " + What);
        return Byte;
    }

    // A decimal field after whitespace and comments.
    std::uint64_t Number(const char* What, bool Last = false)
    {
        int Byte = Next(What);
        for (;;) {
            if (Byte == '#') {
                // The line end that stops this loop is dropped by the read below, and the outer
                // loop then goes on with more whitespace or another comment.
                while (Byte != '\n' && Byte != '\r')
                    Byte = Next(What);
            } else if (!IsSpace(Byte))
                break;
            Byte = Next(What);
        }
        // At least one digit is required, which also refuses a sign: "-5" stops at its minus.
        if (Byte < '0' || Byte > '9')
            Fail(SInvalidBitmap,
                std::string("the ") + What + " is not a decimal number: byte "
                    + Str(static_cast<unsigned>(Byte)) + " at " + Str(Bytes.Position() - 1));
        std::uint64_t Value = 0;
        // Clamped after every digit, so Value * 10 + 9 stays near 10^13 and cannot wrap, however
        // many digits follow. A maxval of a hundred digits ends as 10^12 and is refused by its
        // range check.
        while (Byte >= '0' && Byte <= '9') {
            Value = std::min<std::uint64_t>(
                Value * 10 + static_cast<unsigned>(Byte - '0'), Saturated);
            Byte = Next(What);
        }
        // The last byte read ends the number; after the last field it is the one whitespace
        // byte before the samples.
        if (!IsSpace(Byte) && (Last || Byte != '#'))
            Fail(SInvalidBitmap,
                std::string("the ") + What + " is followed by byte "
                    + Str(static_cast<unsigned>(Byte)) + ", not by whitespace");
        // The # is put back so that the next Number sees a comment begin: "12#c", a newline and
        // "34" give 12 and then 34.
        if (Byte == '#')
            Bytes.Seek(Bytes.Position() - 1);
        return Value;
    }

    // One line of a PAM header, without its newline; at most MaxLine bytes of it are kept.
    std::string Line()
    {
        std::string Text;
        // The newline is consumed but not stored. A line without one is an error even if it says
        // ENDHDR, because the samples start right after that newline.
        for (int Byte = Next("lines"); Byte != '\n'; Byte = Next("lines")) {
            // Position counts from the start of the file, so this bounds all the lines together
            // and not each one.
            if (Bytes.Position() > MaxPamHeader)
                Fail(SInvalidBitmap,
                    "the PAM header has no ENDHDR line in its first " + Str(MaxPamHeader)
                        + " bytes");
            // Bytes past the limit are still consumed, so the next call begins on the next line.
            if (Text.size() < MaxLine)
                Text.push_back(static_cast<char>(Byte));
        }
        return Text;
    }

    std::uint64_t Position() const { return Bytes.Position(); }

private:
    static constexpr std::uint64_t MaxPamHeader = 65536;
    static constexpr std::size_t MaxLine = 256;
    TByteStream Bytes;
};

// What a pixel's samples are, once the header is read.
enum class TPixels {
    Bits, // PBM: one bit a pixel, 1 = black.
    BlackAndWhite, // PAM BLACKANDWHITE: one sample of maxval 1, 1 = white.
    Grey,
    Colour,
};

// Filled by ReadHeader and constant afterwards. MaxValue is at least 1, which ReadPnm relies on
// when it divides by it; a PBM, whose header has no such field, keeps the 1 given here.
struct TPnmHeader {
    char Kind = '5';
    bool Plain = false; // P1, P2, P3: samples in decimal text.
    TPixels Pixels = TPixels::Grey;
    int Channels = 1; // Samples a pixel in the file; those past grey or RGB are alpha.
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    std::uint32_t MaxValue = 1;
    // The offset in the file from which ReadPnm counts every row.
    std::uint64_t RasterStart = 0;
};

// Takes the value in 64 bits so that it is tested before it is narrowed: 4294967297 cut to 32 bits
// would pass as 1. The upper end keeps a binary sample within two bytes.
void CheckMaxValue(std::uint64_t MaxValue)
{
    if (MaxValue == 0 || MaxValue > 65535)
        Fail(SInvalidBitmap, "maxval " + Str(MaxValue) + " is not 1 to 65535");
}

// PAM's header: lines of a name and its value, # comments, up to ENDHDR.
void ReadPamFields(THeaderReader& Header, TPnmHeader& Result)
{
    // Fields, Seen and Names share one index. Seen is kept apart from the values so that a field
    // left out is told from one given as 0.
    std::uint64_t Fields[4] = {};
    bool Seen[4] = {};
    constexpr const char* Names[4] = { "WIDTH", "HEIGHT", "DEPTH", "MAXVAL" };
    std::string TupleType;
    for (;;) {
        const std::string Line = Header.Line();
        // A carriage return counts as a space, so a header with CR LF line ends reads the same.
        const std::size_t Start = Line.find_first_not_of(" \t\r\v\f");
        if (Start == std::string::npos || Line[Start] == '#')
            continue;
        // find_first_of gives npos when nothing follows the name; the minimum turns that into the
        // line's end, so "ENDHDR" alone yields the whole name and an empty value.
        const std::size_t NameEnd = std::min(Line.find_first_of(" \t\r\v\f", Start), Line.size());
        const std::string Name = Line.substr(Start, NameEnd - Start);
        const std::size_t ValueStart
            = std::min(Line.find_first_not_of(" \t\r\v\f", NameEnd), Line.size());
        std::string Value = Line.substr(ValueStart);
        // For an empty value find_last_not_of gives npos, and npos + 1 is 0, so the erase starts
        // at a valid place.
        Value.erase(Value.find_last_not_of(" \t\r\v\f") + 1);
        if (Name == "ENDHDR")
            break;
        if (Name == "TUPLTYPE") {
            // Repeated, the lines make one type, separated by a space.
            TupleType += (TupleType.empty() ? "" : " ") + Value;
            continue;
        }
        const auto Field = std::find(std::begin(Names), std::end(Names), std::string_view(Name));
        if (Field == std::end(Names))
            Fail(SInvalidBitmap, "the PAM header line \"" + Line + "\" is no field of PAM");
        const auto I = static_cast<std::size_t>(Field - std::begin(Names));
        if (Value.empty() || Value.find_first_not_of("0123456789") != std::string::npos)
            Fail(SInvalidBitmap,
                std::string("the PAM ") + Names[I] + " \"" + Value + "\" is not a decimal number");
        std::uint64_t Number = 0;
        for (const char Digit : Value)
            Number = std::min<std::uint64_t>(
                Number * 10 + static_cast<unsigned>(Digit - '0'), Saturated);
        // A field given twice keeps its last value.
        Fields[I] = Number;
        Seen[I] = true;
    }
    for (std::size_t I = 0; I < 4; ++I)
        if (!Seen[I])
            Fail(SInvalidBitmap, std::string("the PAM header has no ") + Names[I]);
    Result.Width = Fields[0];
    Result.Height = Fields[1];
    CheckSide(static_cast<std::int64_t>(std::min(Result.Width, Saturated)), "width");
    CheckSide(static_cast<std::int64_t>(std::min(Result.Height, Saturated)), "height");
    CheckMaxValue(Fields[3]);
    Result.MaxValue = static_cast<std::uint32_t>(Fields[3]);
    const std::uint64_t Depth = Fields[2];

    // The kinds read, each with its depth; without a TUPLTYPE the depth says which it is.
    static constexpr struct {
        const char* Name;
        std::uint64_t Depth;
        TPixels Pixels;
    } Kinds[] = {
        { "GRAYSCALE", 1, TPixels::Grey },
        { "GRAYSCALE_ALPHA", 2, TPixels::Grey },
        { "RGB", 3, TPixels::Colour },
        { "RGB_ALPHA", 4, TPixels::Colour },
        { "BLACKANDWHITE", 1, TPixels::BlackAndWhite },
        { "BLACKANDWHITE_ALPHA", 2, TPixels::BlackAndWhite },
    };
    // Without a TUPLTYPE, depths 1 to 4 pick grey, grey with alpha, RGB and RGB with alpha; the
    // black-and-white kinds are passed over because they share depths 1 and 2 with grey. With a
    // TUPLTYPE the depth is left out of the search, so that a wrong one gets its own message
    // below.
    const auto Kind = std::find_if(std::begin(Kinds), std::end(Kinds), [&](const auto& K) {
        return TupleType.empty() ? K.Depth == Depth && K.Pixels != TPixels::BlackAndWhite
                                 : TupleType == K.Name;
    });
    if (Kind == std::end(Kinds)) {
        if (TupleType.empty())
            Fail(SInvalidBitmap,
                "a PAM picture of depth " + Str(Depth) + " and no TUPLTYPE is not read");
        Fail(SInvalidBitmap, "PAM pictures of TUPLTYPE " + TupleType + " are not read");
    }
    // Can only differ for a named type, such as RGB with DEPTH 4; an unnamed one was found by its
    // depth.
    if (Kind->Depth != Depth)
        Fail(SInvalidBitmap,
            "a PAM picture of TUPLTYPE " + TupleType + " has depth " + Str(Kind->Depth) + ", not "
                + Str(Depth));
    // ReadPnm asks of these samples only whether they are zero, which tells the whole value only
    // while maxval is 1.
    if (Kind->Pixels == TPixels::BlackAndWhite && Result.MaxValue != 1)
        Fail(SInvalidBitmap,
            "a PAM picture of TUPLTYPE " + TupleType + " has maxval 1, not "
                + Str(Result.MaxValue));
    Result.Pixels = Kind->Pixels;
    // The full depth, alpha included, because ReadPnm needs it to step from one pixel to the next.
    Result.Channels = static_cast<int>(Depth);
}

// The digit after P decides the path: 7 leads to named lines, the others to fields in a fixed
// order. The sides are checked before any row size is worked out from them.
TPnmHeader ReadHeader(const TByteSource& Source)
{
    THeaderReader Header(Source);
    if (Header.Next("signature") != 'P')
        Fail(SInvalidBitmap, "the file does not start with P");
    const int Kind = Header.Next("signature");
    if (Kind < '1' || Kind > '7')
        Fail(SInvalidBitmap,
            "P followed by byte " + Str(static_cast<unsigned>(Kind))
                + " is no PBM, PGM, PPM or PAM");
    TPnmHeader Result;
    Result.Kind = static_cast<char>(Kind);
    // The digits are in order: 1, 2 and 3 are the text forms of 4, 5 and 6.
    Result.Plain = Kind <= '3';
    if (Kind == '7') {
        // Takes a single byte. After CR LF the newline is left over and reads as an empty line,
        // which ReadPamFields skips.
        if (!IsSpace(Header.Next("signature")))
            Fail(SInvalidBitmap, "P7 is not followed by the end of its line");
        ReadPamFields(Header, Result);
        Result.RasterStart = Header.Position();
        return Result;
    }
    const bool Bits = Kind == '1' || Kind == '4';
    Result.Pixels = Bits             ? TPixels::Bits
        : Kind == '3' || Kind == '6' ? TPixels::Colour
                                     : TPixels::Grey;
    Result.Channels = Result.Pixels == TPixels::Colour ? 3 : 1;
    Result.Width = Header.Number("width");
    CheckSide(static_cast<std::int64_t>(Result.Width), "width");
    // A PBM has no maxval, so its height is the last field and must be ended by whitespace, not by
    // a comment.
    Result.Height = Header.Number("height", Bits);
    CheckSide(static_cast<std::int64_t>(Result.Height), "height");
    if (!Bits) {
        const std::uint64_t MaxValue = Header.Number("maxval", true);
        CheckMaxValue(MaxValue);
        Result.MaxValue = static_cast<std::uint32_t>(MaxValue);
    }
    // Number has taken exactly one whitespace byte after the last field. Skipping more would eat a
    // first sample that happens to equal a space.
    Result.RasterStart = Header.Position();
    return Result;
}

// Row and Column are counted from 0 in the whole stored picture, not in the kept window.
[[noreturn]] void AboveMaxValue(
    std::uint64_t Value, std::uint64_t Row, std::uint64_t Column, std::uint32_t MaxValue)
{
    Fail(SInvalidBitmap,
        "the sample " + Str(Value) + " of row " + Str(Row) + ", column " + Str(Column)
            + " is above maxval " + Str(MaxValue));
}

// The samples of plain (text) pictures, read in order from the raster's start: decimal numbers,
// or for PBM single digits, apart by whitespace and # comments. Every byte before the last kept
// row is read once.
class TPlainSamples {
public:
    TPlainSamples(const TByteSource& Source, std::uint64_t Start, bool OfBits)
        : Bytes(Source)
        , Bits(OfBits)
    {
        // The header was read through a stream of its own, so this one has to be moved past it.
        Bytes.Seek(Start);
    }

    // Returns the next sample in file order. It knows nothing of rows or columns: the caller must
    // ask for each sample in turn, and Row serves only the messages.
    std::uint64_t Next(std::uint64_t Row)
    {
        int Byte = Bytes.Next();
        for (;;) {
            if (Byte == '#') {
                // The end is tested here because this stream's negative value is not turned into
                // an error first; a comment cut off by the end of the file would otherwise loop
                // forever.
                while (Byte >= 0 && Byte != '\n' && Byte != '\r')
                    Byte = Bytes.Next();
            } else if (Byte < 0 || !IsSpace(Byte))
                break;
            Byte = Bytes.Next();
        }
        if (Byte < 0)
            Fail(SReadError,
                "the file ends at byte " + Str(Bytes.Size()) + ", inside the samples of row "
                    + Str(Row));
        if (Byte < '0' || Byte > '9')
            Fail(SInvalidBitmap,
                "byte " + Str(static_cast<unsigned>(Byte)) + " at " + Str(Bytes.Position() - 1)
                    + " in row " + Str(Row) + " is not a decimal digit");
        // PBM digits may touch: 0110 is four pixels. So one digit is taken and the byte after it
        // is left for the next call.
        if (Bits) {
            if (Byte > '1')
                Fail(SInvalidBitmap,
                    "byte " + Str(static_cast<unsigned>(Byte)) + " at " + Str(Bytes.Position() - 1)
                        + " in row " + Str(Row) + " is no pixel of a PBM picture, 0 or 1");
            return static_cast<std::uint64_t>(Byte - '0');
        }
        std::uint64_t Value = 0;
        while (Byte >= '0' && Byte <= '9') {
            Value = std::min<std::uint64_t>(
                Value * 10 + static_cast<unsigned>(Byte - '0'), Saturated);
            Byte = Bytes.Next();
        }
        // The end of the file may end a number, so the last sample needs no whitespace after it.
        if (Byte >= 0 && !IsSpace(Byte) && Byte != '#')
            Fail(SInvalidBitmap,
                "byte " + Str(static_cast<unsigned>(Byte)) + " at " + Str(Bytes.Position() - 1)
                    + " in row " + Str(Row) + " is not a decimal digit");
        if (Byte == '#')
            Bytes.Seek(Bytes.Position() - 1);
        return Value;
    }

private:
    TByteStream Bytes;
    bool Bits;
};

} // namespace

// The grid works out from Keep which stored rows and columns are needed, and everything after it
// reads by those spans.
TPicture ReadPnm(const TByteSource& Source, TPictureWindow Keep)
{
    const TPnmHeader Header = ReadHeader(Source);
    const bool Bits = Header.Pixels == TPixels::Bits;
    const std::uint64_t SampleBytes = Header.MaxValue > 255 ? 2 : 1;
    const auto Channels = static_cast<std::uint64_t>(Header.Channels);
    const std::uint64_t PixelBytes = SampleBytes * Channels;
    // PBM rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
    const std::uint64_t RowBytes = Bits ? (Header.Width + 7) / 8 : Header.Width * PixelBytes;
    const std::uint64_t Size = Source.Size();
    if (!Header.Plain) {
        const std::uint64_t Needed = RowBytes * Header.Height;
        // The start is compared first, so that the subtraction cannot wrap below zero.
        if (Header.RasterStart > Size || Needed > Size - Header.RasterStart)
            Fail(SReadError,
                "the file ends at byte " + Str(Size) + " of the " + Str(Header.RasterStart + Needed)
                    + " its pixels need");
    }

    const std::uint32_t MaxValue = Header.MaxValue;
    // Only grey keeps more than 8 bits; colour of a larger maxval is brought down by To8.
    const bool Wide = Header.Pixels == TPixels::Grey && MaxValue > 255;
    THeightGrid Grid(static_cast<std::int64_t>(Header.Width),
        static_cast<std::int64_t>(Header.Height), TOrientation::AsStored, Keep,
        Wide ? THeightKind::Samples : THeightKind::Bytes);
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto FirstColumn = static_cast<std::uint64_t>(Columns.First);
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    // Used counts the samples that make the height, Channels those in the file: RGB_ALPHA has 3
    // and 4.
    const std::size_t Used = Header.Pixels == TPixels::Colour ? 3 : 1;

    // Each needed row as the used samples of the needed columns, Used a pixel, alpha left out.
    std::vector<std::uint32_t> Samples(Width * Used);
    // A binary row's bytes that hold the needed columns: for bits, the whole bytes around them.
    const std::uint64_t Skip = Bits ? FirstColumn / 8 : FirstColumn * PixelBytes;
    // For columns 10 to 13 of a PBM, Skip is 1 and the size is (10 + 4 + 7) / 8 - 1 = 1: the
    // single byte holding pixels 8 to 15.
    std::vector<std::uint8_t> Raw(static_cast<std::size_t>(
        Bits ? (FirstColumn + Width + 7) / 8 - FirstColumn / 8 : Width * PixelBytes));
    const auto First = static_cast<std::uint64_t>(Rows.First);
    TReadAhead Ahead(Source, Header.RasterStart + First * RowBytes + Skip, RowBytes, Raw.size(),
        static_cast<std::uint64_t>(Rows.End - Rows.First));
    // Keeps its place from one ReadRow to the next, so plain rows must be asked for from 0 upward
    // without a gap.
    TPlainSamples Plain(Source, Header.RasterStart, Bits);
    const auto ReadRow = [&](std::uint64_t Y) {
        if (Header.Plain) {
            // Every sample of the row is parsed and checked, kept or not, as only that finds the
            // next one. The plain kinds have no alpha, so Used is also their number of channels.
            for (std::uint64_t X = 0; X < Header.Width; ++X)
                for (std::size_t C = 0; C < Used; ++C) {
                    const std::uint64_t Value = Plain.Next(Y);
                    if (Value > MaxValue)
                        AboveMaxValue(Value, Y, X, MaxValue);
                    if (X >= FirstColumn && X - FirstColumn < Width)
                        Samples[static_cast<std::size_t>(X - FirstColumn) * Used + C]
                            = static_cast<std::uint32_t>(Value);
                }
            return;
        }
        Ahead.Before(Y - First);
        const std::uint64_t Offset = Header.RasterStart + Y * RowBytes + Skip;
        if (!Source.Read(Offset, Raw))
            Fail(SReadError,
                "the file ended while row " + Str(Y) + " was read at byte " + Str(Offset)
                    + ": it shrank");
        for (std::size_t X = 0; X < Width; ++X) {
            if (Bits) {
                // Raw starts at a whole byte, so the first kept pixel lies FirstColumn % 8 bits
                // into it, highest bit first: column 10 gives bit 2, a shift by 5.
                const std::uint64_t Bit = FirstColumn % 8 + X;
                Samples[X] = Raw[static_cast<std::size_t>(Bit / 8)] >> (7 - Bit % 8) & 1;
                continue;
            }
            for (std::size_t C = 0; C < Used; ++C) {
                // Stepping by Channels jumps over alpha: for 16-bit RGB_ALPHA, X = 1 and C = 2
                // give (4 + 2) x 2 = 12. The two bytes there are joined with the high one first.
                const std::size_t At = static_cast<std::size_t>((X * Channels + C) * SampleBytes);
                const std::uint32_t Value = SampleBytes == 2
                    ? static_cast<std::uint32_t>(Raw[At] << 8 | Raw[At + 1])
                    : Raw[At];
                if (Value > MaxValue)
                    AboveMaxValue(Value, Y, FirstColumn + X, MaxValue);
                Samples[X * Used + C] = Value;
            }
        }
    };

    // Rounded to the nearest of 0..255; maxval 255 keeps every sample as it is.
    const auto To8
        = [MaxValue](std::uint32_t Value) { return (2 * Value * 255 + MaxValue) / (2 * MaxValue); };
    // One of the two buffers stays empty, in line with the kind the grid was made for.
    std::vector<std::uint16_t> Deep(Wide ? Width : 0);
    std::vector<std::uint8_t> Greys(Wide ? 0 : Width);
    // Plain text has no fixed place for a row: the rows above the needed ones are read too.
    const auto End = static_cast<std::uint64_t>(Rows.End);
    for (std::uint64_t Y = Header.Plain ? 0 : First; Y < End; ++Y) {
        ReadRow(Y);
        if (Y < First)
            continue;
        if (Wide) {
            for (std::size_t X = 0; X < Width; ++X)
                Deep[X] = static_cast<std::uint16_t>(Samples[X]);
            Grid.AddSamples(static_cast<std::int64_t>(Y), Deep);
            continue;
        }
        for (std::size_t X = 0; X < Width; ++X) {
            switch (Header.Pixels) {
            case TPixels::Bits:
                Greys[X] = Samples[X] ? 0 : 255;
                break;
            case TPixels::BlackAndWhite:
                Greys[X] = Samples[X] ? 255 : 0;
                break;
            case TPixels::Grey:
                // Fits a byte: maxval is at most 255 here and ReadRow has refused larger samples.
                // It is not widened, so 15 of maxval 15 stays 15.
                Greys[X] = static_cast<std::uint8_t>(Samples[X]);
                break;
            case TPixels::Colour:
                // With maxval 1023 a sample of 512 becomes (2 x 512 x 255 + 1023) / 2046 = 128.
                // Even maxval 65535 keeps the sum within 32 bits.
                Greys[X] = GreyFromRgb(
                    To8(Samples[3 * X]), To8(Samples[3 * X + 1]), To8(Samples[3 * X + 2]));
                break;
            }
        }
        Grid.AddBytes(static_cast<std::int64_t>(Y), Greys);
    }
    TPicture Image = Grid.Finish();
    if (Wide)
        Image.FlatSample = Grid.FlatSample();
    return Image;
}
