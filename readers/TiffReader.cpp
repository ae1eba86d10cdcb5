/*
 * Decodes a TIFF through libtiff into rows of heights for a THeightGrid. libtiff reaches the
 * file's bytes through the callbacks here, which share one job record with the reader: the
 * position, a parked exception, whether the end was met, and libtiff's first message. Once the
 * file is open its tags are boiled down to one layout, which fixes the kind of the grid and tells
 * the converter how to pick samples out of decoded bytes. The rows then come either scanline by
 * scanline, for large strips, or in bands of tiles or strips, through the same converter. When a
 * decoding call fails, Failed picks the cause from the job.
 */
#include "TiffReader.h"

#include "Exceptions.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace PictureRules;

namespace {

// Strips up to this size are decoded whole; larger ones a row at a time.
constexpr std::uint64_t MaxWholeStripBytes = std::uint64_t { 1 } << 20;
constexpr ttag_t GdalNoDataTag = 42113;

// What libtiff's callbacks share with the reader. libtiff returns its errors rather than
// jumping, so only the exception a callback caught must be parked here, to be rethrown once
// libtiff has returned: no C++ exception may pass through its C frames.
struct TTiffJob {
    // Not owned. It must be set before the file is opened, because libtiff reads the header during
    // the open.
    const TByteSource* Source = nullptr;
    // Stands in for a file pointer: OnSeek sets it and OnRead moves it on.
    std::uint64_t Position = 0;
    // Set when a read wanted more than there was. That alone is no failure; it decides the message
    // if libtiff then fails.
    bool Ended = false;
    std::exception_ptr Pending;
    std::string Error;
};

TTiffJob& JobOf(thandle_t Handle)
{
    return *static_cast<TTiffJob*>(Handle);
}

// Gives libtiff up to Wanted bytes from Position on. The count returned is short at the end of the
// file, and -1 means failure.
tmsize_t OnRead(thandle_t Handle, void* Target, tmsize_t Wanted)
{
    TTiffJob& Job = JobOf(Handle);
    // After a caught exception nothing more is read, so the first cause is the one that gets
    // rethrown.
    if (Job.Pending || Wanted < 0)
        return -1;
    try {
        const std::uint64_t Size = Job.Source->Size();
        // A seek may have gone past the end; Left is then 0 instead of a difference that wrapped.
        const std::uint64_t Left = Size > Job.Position ? Size - Job.Position : 0;
        const auto Count = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(Wanted), Left));
        if (Count > 0
            && !Job.Source->Read(Job.Position, { static_cast<std::uint8_t*>(Target), Count })) {
            Job.Ended = true;
            return -1;
        }
        Job.Position += Count;
        // With 40 bytes left and 100 wanted, 40 are returned and the shortage is noted for Failed.
        if (Count < static_cast<std::size_t>(Wanted))
            Job.Ended = true;
        return static_cast<tmsize_t>(Count);
    } catch (...) {
        Job.Pending = std::current_exception();
        return -1;
    }
}

// The file is opened for reading, so a write is answered as a failure.
tmsize_t OnWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t OnSeek(thandle_t Handle, toff_t Offset, int Whence)
{
    TTiffJob& Job = JobOf(Handle);
    const std::uint64_t From = Whence == SEEK_CUR ? Job.Position
        : Whence == SEEK_END                      ? Job.Source->Size()
                                                  : 0;
    // A sum that would wrap is refused and Position stays where it was. A place past the end is
    // accepted; OnRead then finds nothing left.
    if (Offset > std::numeric_limits<std::uint64_t>::max() - From)
        return static_cast<toff_t>(-1);
    Job.Position = From + Offset;
    return Job.Position;
}

// The source belongs to the caller, so closing the TIFF leaves it alone.
int OnClose(thandle_t)
{
    return 0;
}

toff_t OnSize(thandle_t Handle)
{
    return JobOf(Handle).Source->Size();
}

// 0 says that the file cannot be mapped, which sends libtiff through OnRead and leaves OnUnmap
// nothing to undo.
int OnMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void OnUnmap(thandle_t, void*, toff_t)
{
}

// The first error says what went wrong; libtiff's later ones follow from it.
int OnError(TIFF*, void* Handle, const char*, const char* Format, va_list Arguments)
{
    TTiffJob& Job = JobOf(Handle);
    if (Job.Error.empty()) {
        // vsnprintf cuts a longer message to 299 characters and ends it with a zero.
        char Text[300];
        std::vsnprintf(Text, sizeof Text, Format, Arguments);
        Job.Error = Text;
    }
    // A nonzero result tells libtiff the message is dealt with, so it is not passed on to the
    // global handler as well.
    return 1;
}

// Warnings (unknown tags, odd but readable values) are dropped, as other viewers drop them.
int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The order ranks the causes: an exception from the source first, then a cut file, and libtiff's
// own words last, since a cut file makes it complain of whatever it was parsing. Call it only
// after libtiff has returned, because the rethrown exception must not cross its frames.
[[noreturn]] void Failed(const TTiffJob& Job)
{
    if (Job.Pending)
        std::rethrow_exception(Job.Pending);
    if (Job.Ended)
        Fail(SReadError,
            "the file ends at byte " + Str(Job.Source->Size()) + ", inside the TIFF data");
    Fail(SInvalidBitmap, "libtiff: " + (Job.Error.empty() ? std::string("failed") : Job.Error));
}

// Closes the file and frees libtiff's state on every way out; closing never fails.
class TTiffState {
public:
    explicit TTiffState(TTiffJob& Job)
    {
        TIFFOpenOptions* Options = TIFFOpenOptionsAlloc();
        if (!Options)
            Fail(SInvalidBitmap, "libtiff could not start");
        // Bounds each single allocation libtiff makes for this file, so a huge size in a tag fails
        // there instead of taking the memory.
        TIFFOpenOptionsSetMaxSingleMemAlloc(Options, static_cast<tmsize_t>(MaxTiffAllocation));
        // libtiff keeps the job's address for its callbacks and messages, so the job has to
        // outlive the handle.
        TIFFOpenOptionsSetErrorHandlerExtR(Options, OnError, &Job);
        TIFFOpenOptionsSetWarningHandlerExtR(Options, OnWarning, &Job);
        // Read-only, never mapped, and the offsets of strips and tiles read as they are
        // needed rather than all at the open.
        Tiff = TIFFClientOpenExt(
            "TIFF", "rmO", &Job, OnRead, OnWrite, OnSeek, OnClose, OnSize, OnMap, OnUnmap, Options);
        // Freed before the test below, because Failed leaves by an exception; libtiff no longer
        // needs the options once the open has returned.
        TIFFOpenOptionsFree(Options);
        // A constructor that throws gets no destructor call, which suits the case: there is no
        // handle to close.
        if (!Tiff)
            Failed(Job);
    }
    ~TTiffState() { TIFFClose(Tiff); }
    // A copy would close the same handle twice.
    TTiffState(const TTiffState&) = delete;
    TTiffState& operator=(const TTiffState&) = delete;

    TIFF* Tiff = nullptr;
};

// Runs before libtiff sees the file, so that a file too short for a header is reported with its
// size. What the bytes say is left to libtiff.
void CheckHead(const TByteSource& Source)
{
    std::uint8_t Head[8] = {};
    // A shorter file is asked only for the bytes it has, so a failed read is told apart from a
    // short file.
    const auto Have = static_cast<std::size_t>(std::min<std::uint64_t>(Source.Size(), 8));
    if (!Source.Read(0, { Head, Have }))
        Fail(SReadError, "the file ended while its first " + Str(Have) + " bytes were read");
    if (Have < 8)
        Fail(SReadError,
            "the file has " + Str(Source.Size()) + " bytes, fewer than the 8 of the TIFF header");
}

// Both directions of grey are Grey here; MinIsWhite tells them apart.
enum class TColour { Grey, Palette, Rgb };

// How the stored samples are laid out and what heights they give.
struct TLayout {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint16_t Bits = 0;
    // Counts extra samples such as alpha too, which the converter steps over.
    std::uint16_t PerPixel = 1;
    std::uint16_t Format = SAMPLEFORMAT_UINT;
    bool Planes = false; // each sample in a plane of its own
    bool MinIsWhite = false;
    TColour Colour = TColour::Grey;
    THeightKind Kind = THeightKind::Bytes;
    bool Wide = false; // Samples given as 16-bit integers rather than doubles
    // In the terms of the heights given to the grid, so it is turned over along with them when
    // MinIsWhite is set.
    std::optional<double> NoData;
    std::array<std::uint8_t, 256> GreyOf {}; // palette entries, or narrow grey widened
    // The samples a height is made from, not those stored; a palette index is one.
    int Channels() const { return Colour == TColour::Rgb ? 3 : 1; }
};

const char* FormatName(std::uint16_t Format)
{
    switch (Format) {
    case SAMPLEFORMAT_UINT:
        return "unsigned integer";
    case SAMPLEFORMAT_INT:
        return "signed integer";
    case SAMPLEFORMAT_IEEEFP:
        return "floating-point";
    default:
        return "untyped or complex";
    }
}

// Gives the no-data value only if the whole text is one number: "-9999 " gives -9999, while
// "12abc", an empty text and "nan" give nothing.
std::optional<double> NoDataOf(TIFF* Tiff)
{
    // Looked up quietly: TIFFFieldWithTag would report a tag the file lacks as an error.
    const TIFFField* Field = TIFFFindField(Tiff, GdalNoDataTag, TIFF_ANY);
    // The type matters because the calls below have libtiff store a pointer to characters.
    if (!Field || TIFFFieldDataType(Field) != TIFF_ASCII)
        return {};
    const char* Text = nullptr;
    int Found = 0;
    // TIFFGetField takes untyped arguments, so they must match how the tag is registered: with a
    // 32-bit count, a 16-bit count or none. The wrong shape would have libtiff write through the
    // wrong pointer.
    if (TIFFFieldPassCount(Field)) {
        if (TIFFFieldReadCount(Field) == TIFF_VARIABLE2) {
            std::uint32_t Count = 0;
            Found = TIFFGetField(Tiff, GdalNoDataTag, &Count, &Text);
        } else {
            std::uint16_t Count = 0;
            Found = TIFFGetField(Tiff, GdalNoDataTag, &Count, &Text);
        }
    } else
        Found = TIFFGetField(Tiff, GdalNoDataTag, &Text);
    if (!Found || !Text)
        return {};
    // The value is written as a decimal number, "nan" and "-inf" included.
    char Copy[64] = {};
    // The text stays libtiff's. Copy starts zeroed and its last byte is not written, so it is
    // ended even when the text is cut.
    std::strncpy(Copy, Text, sizeof Copy - 1);
    char* End = nullptr;
    const double Value = std::strtod(Copy, &End);
    while (End && (*End == ' ' || *End == '\t' || *End == '\n' || *End == '\r'))
        ++End;
    // End still at Copy means that no number was found. A NaN is dropped because it compares equal
    // to nothing, itself included; an infinity passes.
    if (End == Copy || (End && *End != 0) || std::isnan(Value))
        return {};
    return Value;
}

// Reduces the tags to a TLayout or refuses the picture. Colour is settled before the sample
// format, because which formats are read depends on it, and no strip or tile is decoded before all
// of it has passed.
TLayout LayoutOf(TIFF* Tiff, const TTiffJob& Job)
{
    TLayout Layout;
    std::uint16_t Photometric = 0;
    std::uint16_t Compression = COMPRESSION_NONE;
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
    TIFFGetField(Tiff, TIFFTAG_IMAGEWIDTH, &Layout.Width);
    TIFFGetField(Tiff, TIFFTAG_IMAGELENGTH, &Layout.Height);
    CheckSide(Layout.Width, "width");
    CheckSide(Layout.Height, "height");
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_BITSPERSAMPLE, &Layout.Bits);
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_SAMPLESPERPIXEL, &Layout.PerPixel);
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_SAMPLEFORMAT, &Layout.Format);
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_PLANARCONFIG, &Planar);
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_COMPRESSION, &Compression);
    if (!TIFFGetField(Tiff, TIFFTAG_PHOTOMETRIC, &Photometric))
        Fail(SInvalidBitmap, "the photometric interpretation (tag 262) is missing");
    // With one sample a pixel the two arrangements are the same, so it counts as contiguous.
    Layout.Planes = Planar == PLANARCONFIG_SEPARATE && Layout.PerPixel > 1;
    if (!TIFFIsCODECConfigured(Compression))
        Fail(
            SInvalidBitmap, "compression " + Str(Compression) + " is not one this libtiff decodes");

    if (Photometric == PHOTOMETRIC_YCBCR) {
        // libjpeg turns JPEG-compressed YCbCr into RGB as it decodes.
        if (Compression != COMPRESSION_JPEG)
            Fail(SInvalidBitmap, "YCbCr samples are read only when JPEG-compressed");
        // Must come before any size is asked for or strip decoded, because it changes the layout
        // libtiff delivers: full RGB pixels instead of subsampled YCbCr. From here on the picture
        // is handled as RGB.
        TIFFSetField(Tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        Photometric = PHOTOMETRIC_RGB;
    }
    switch (Photometric) {
    case PHOTOMETRIC_MINISWHITE:
        Layout.MinIsWhite = true;
        break;
    case PHOTOMETRIC_MINISBLACK:
        break;
    case PHOTOMETRIC_PALETTE:
        Layout.Colour = TColour::Palette;
        break;
    case PHOTOMETRIC_RGB:
        Layout.Colour = TColour::Rgb;
        break;
    case PHOTOMETRIC_SEPARATED:
        Fail(SInvalidBitmap, "CMYK (separated) pictures are not read");
    default:
        Fail(SInvalidBitmap,
            "pictures of photometric interpretation " + Str(Photometric) + " are not read");
    }
    // More samples than needed are fine, fewer are not: with two, the converter would take the
    // third colour from the next pixel.
    if (Layout.PerPixel < Layout.Channels())
        Fail(SInvalidBitmap, Str(Layout.PerPixel) + " samples a pixel are too few for its colours");

    const std::uint16_t Bits = Layout.Bits;
    const std::uint16_t Format = Layout.Format;
    const bool Narrow = Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8;
    const auto Refuse = [&] {
        Fail(SInvalidBitmap,
            std::string(Layout.Colour == TColour::Rgb   ? "RGB"
                    : Layout.Colour == TColour::Palette ? "palette"
                                                        : "grey")
                + " samples of " + Str(Bits) + " bits, " + FormatName(Format) + ", are not read");
    };
    if (Layout.Colour == TColour::Palette) {
        if (!Narrow || Format != SAMPLEFORMAT_UINT)
            Refuse();
        std::uint16_t* Red = nullptr;
        std::uint16_t* Green = nullptr;
        std::uint16_t* Blue = nullptr;
        // The three arrays belong to libtiff and hold one entry for each of the 2^Bits indices.
        if (!TIFFGetField(Tiff, TIFFTAG_COLORMAP, &Red, &Green, &Blue))
            Fail(SInvalidBitmap, "a palette picture without its colour map (tag 320)");
        const std::size_t Entries = std::size_t { 1 } << Bits;
        // Colour maps are meant to span 0..65535, yet some files hold 0..255. A map with no entry
        // above 255 is taken as 8-bit; one larger entry makes the whole map 16-bit.
        bool EightBit = true;
        for (std::size_t I = 0; I < Entries; ++I)
            EightBit = EightBit && Red[I] < 256 && Green[I] < 256 && Blue[I] < 256;
        // Adding 32767 rounds to the nearest: 32768 becomes (8355840 + 32767) / 65535 = 128.
        const auto To8 = [&](std::uint32_t V) { return EightBit ? V : (V * 255 + 32767) / 65535; };
        for (std::size_t I = 0; I < Entries; ++I)
            Layout.GreyOf[I] = GreyFromRgb(To8(Red[I]), To8(Green[I]), To8(Blue[I]));
    } else if (Layout.Colour == TColour::Rgb) {
        if ((Bits != 8 && Bits != 16) || Format != SAMPLEFORMAT_UINT)
            Refuse();
    } else {
        Layout.NoData = NoDataOf(Tiff);
        const bool Integer = Format == SAMPLEFORMAT_UINT || Format == SAMPLEFORMAT_INT;
        // 8-bit grey with a no-data value is left to the next branch and goes to the grid as
        // samples rather than bytes.
        if (Format == SAMPLEFORMAT_UINT && Narrow && !(Bits == 8 && Layout.NoData)) {
            // The mask fills the slots past 2^Bits with repeats that no sample reaches. The
            // widening is exact, since 1, 3 and 15 divide 255: a 4-bit 5 becomes 5 x 255 / 15 =
            // 85.
            for (std::uint32_t I = 0; I < 256; ++I)
                Layout.GreyOf[I] = static_cast<std::uint8_t>(
                    Bits == 8 ? I : (I & ((1u << Bits) - 1)) * 255 / ((1u << Bits) - 1));
        } else if ((Integer && (Bits == 8 || Bits == 16 || Bits == 32))
            || (Format == SAMPLEFORMAT_IEEEFP && (Bits == 32 || Bits == 64))) {
            Layout.Kind = THeightKind::Samples;
            // Unsigned samples of 8 or 16 bits fit 16-bit words. The rest go as doubles, which
            // hold every 32-bit integer exactly.
            Layout.Wide = Format == SAMPLEFORMAT_UINT && Bits <= 16;
            if (Layout.MinIsWhite && Layout.NoData) {
                // Turned over with the samples, so that it still names them.
                Layout.NoData = Layout.Wide ? ((1u << Bits) - 1) - *Layout.NoData : -*Layout.NoData;
            }
        } else
            Refuse();
    }
    // Asked after the JPEG colour mode is set, so it is the size of a row as decoded. libtiff
    // gives 0 when the size cannot be worked out, for instance when it overflows.
    const std::uint64_t RowBytes = TIFFScanlineSize64(Tiff);
    if (RowBytes == 0)
        Failed(Job);
    // Tested before a buffer of this size is made.
    if (RowBytes > MaxTiffRowBytes)
        Fail(SInvalidBitmap,
            "rows of " + Str(RowBytes) + " bytes, over the cap of " + Str(MaxTiffRowBytes));
    return Layout;
}

// The tag's value is cast as it is, so TOrientation must number its members as TIFF does, 1 to 8.
// Any other value counts as not turned.
TOrientation OrientationOf(TIFF* Tiff)
{
    std::uint16_t Value = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_ORIENTATION, &Value);
    return Value >= 1 && Value <= 8 ? static_cast<TOrientation>(Value) : TOrientation::AsStored;
}

// One stored row's pixels of the kept columns, from the decoded bytes of each plane (one plane
// when the samples are contiguous), as the grid takes them.
class TConverter {
public:
    explicit TConverter(const TLayout& Of)
        : Layout(Of)
    {
    }

    // Plane[S] holds the row from column From on, as decoded.
    void Row(const std::uint8_t* const* Plane, std::int64_t From, std::size_t Count,
        std::uint8_t* Bytes, std::uint16_t* Words, double* Reals) const
    {
        // One of Bytes, Words and Reals is written, as the layout's kind says; the other two may
        // be null.
        for (std::size_t I = 0; I < Count; ++I) {
            const auto X = static_cast<std::uint64_t>(From) + I;
            if (Layout.Colour == TColour::Rgb) {
                std::uint32_t C[3];
                for (int S = 0; S < 3; ++S) {
                    const auto V = static_cast<std::uint32_t>(Integer(Plane, X, S));
                    C[S] = Layout.Bits == 8 ? V : (V * 255 + 32767) / 65535;
                }
                Bytes[I] = GreyFromRgb(C[0], C[1], C[2]);
            } else if (Layout.Kind == THeightKind::Bytes) {
                // The index stays below 256, because this kind is given only to unsigned samples
                // of at most 8 bits.
                Bytes[I] = Layout.GreyOf[static_cast<std::size_t>(Integer(Plane, X, 0))];
                // Turned over after the widening, so a 1-bit 0 becomes 255.
                if (Layout.MinIsWhite)
                    Bytes[I] = static_cast<std::uint8_t>(255 - Bytes[I]);
            } else if (Layout.Wide) {
                const auto V = static_cast<std::uint32_t>(Integer(Plane, X, 0));
                // With 16 bits, 1000 turns into 65535 - 1000 = 64535.
                Words[I] = static_cast<std::uint16_t>(
                    Layout.MinIsWhite ? ((1u << Layout.Bits) - 1) - V : V);
            } else {
                const double V = Real(Plane, X);
                // These samples are turned over by their sign rather than from a top value;
                // LayoutOf does the same to the no-data value, so the two still match.
                Reals[I] = Layout.MinIsWhite ? -V : V;
            }
        }
    }

private:
    // Finds the buffer and the sample's index in it. For contiguous RGBA, X = 2 and S = 1 give 2 x
    // 4 + 1 = 9 in the one buffer; with separate planes it is index 2 of Plane[1].
    const std::uint8_t* At(
        const std::uint8_t* const* Plane, std::uint64_t X, int S, std::uint64_t& Index) const
    {
        Index = Layout.Planes ? X : X * Layout.PerPixel + static_cast<std::uint64_t>(S);
        return Plane[Layout.Planes ? S : 0];
    }

    // 64 bits hold both signed and unsigned 32-bit samples. libtiff has already put multi-byte
    // samples into the machine's byte order, and memcpy reads them whatever their alignment.
    std::int64_t Integer(const std::uint8_t* const* Plane, std::uint64_t X, int S) const
    {
        std::uint64_t Index = 0;
        const std::uint8_t* Data = At(Plane, X, S, Index);
        switch (Layout.Bits) {
        case 8:
            return Layout.Format == SAMPLEFORMAT_INT ? static_cast<std::int8_t>(Data[Index])
                                                     : Data[Index];
        case 16: {
            std::uint16_t V = 0;
            std::memcpy(&V, Data + 2 * Index, 2);
            return Layout.Format == SAMPLEFORMAT_INT ? static_cast<std::int16_t>(V) : V;
        }
        case 32: {
            std::uint32_t V = 0;
            std::memcpy(&V, Data + 4 * Index, 4);
            return Layout.Format == SAMPLEFORMAT_INT ? std::int64_t { static_cast<std::int32_t>(V) }
                                                     : std::int64_t { V };
        }
        default: {
            // Samples of 1, 2 or 4 bits lie highest bits first: the 4-bit sample 3 starts at bit
            // 12, so it is byte 1 shifted by 8 - 4 - 4 = 0.
            const std::uint64_t Bit = Index * Layout.Bits;
            return Data[Bit / 8] >> (8 - Layout.Bits - Bit % 8) & ((1u << Layout.Bits) - 1);
        }
        }
    }

    double Real(const std::uint8_t* const* Plane, std::uint64_t X) const
    {
        if (Layout.Format != SAMPLEFORMAT_IEEEFP)
            return static_cast<double>(Integer(Plane, X, 0));
        std::uint64_t Index = 0;
        const std::uint8_t* Data = At(Plane, X, 0, Index);
        if (Layout.Bits == 32) {
            float V = 0;
            std::memcpy(&V, Data + 4 * Index, 4);
            return V;
        }
        double V = 0;
        std::memcpy(&V, Data + 8 * Index, 8);
        return V;
    }

    // A reference, so the layout must outlive the converter.
    const TLayout& Layout;
};

// The heights of some stored rows of the kept columns, before the grid takes them.
struct TRows {
    std::size_t Width = 0;
    std::vector<std::uint8_t> Bytes;
    std::vector<std::uint16_t> Words;
    std::vector<double> Reals;

    // Fills the one vector the layout calls for. The other two stay empty, which is how Byte, Word
    // and Real come to return null for them.
    void Resize(const TLayout& Layout, std::size_t Columns, std::size_t Rows)
    {
        Width = Columns;
        const std::size_t Count = Columns * Rows;
        if (Layout.Kind == THeightKind::Bytes)
            Bytes.assign(Count, 0);
        else if (Layout.Wide)
            Words.assign(Count, 0);
        else
            Reals.assign(Count, 0);
    }
    std::uint8_t* Byte(std::size_t Row) { return Bytes.empty() ? nullptr : &Bytes[Row * Width]; }
    std::uint16_t* Word(std::size_t Row) { return Words.empty() ? nullptr : &Words[Row * Width]; }
    double* Real(std::size_t Row) { return Reals.empty() ? nullptr : &Reals[Row * Width]; }

    // StoredRow is the row in the picture, Row the one in this buffer.
    void Give(THeightGrid& Grid, const TLayout& Layout, std::int64_t StoredRow, std::size_t Row)
    {
        if (Layout.Kind == THeightKind::Bytes)
            Grid.AddBytes(StoredRow, { Byte(Row), Width });
        else if (Layout.Wide)
            Grid.AddSamples(StoredRow, std::span<const std::uint16_t>(Word(Row), Width));
        else
            Grid.AddSamples(StoredRow, std::span<const double>(Real(Row), Width));
    }
};

// The kept rows of a stripped picture whose strips are too large to decode whole, a row at a
// time: libtiff decodes each strip from its start up to the rows asked for, and reads its
// bytes as it goes.
void ReadByRows(TIFF* Tiff, TTiffJob& Job, const TLayout& Layout, THeightGrid& Grid)
{
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    // Holds a whole row, as libtiff decodes scanlines in full whichever columns are kept.
    std::vector<std::uint8_t> Row(static_cast<std::size_t>(TIFFScanlineSize64(Tiff)));
    // Contiguous samples only use Plane[0]; the converter's type has room for three planes.
    const std::uint8_t* Plane[3] = { Row.data(), nullptr, nullptr };
    const TConverter Convert(Layout);
    TRows Heights;
    Heights.Resize(Layout, Width, 1);
    // Most codecs cannot seek inside a strip: the rows above the kept ones in the first strip
    // are decoded and passed over.
    std::uint32_t PerStrip = Layout.Height;
    TIFFGetFieldDefaulted(Tiff, TIFFTAG_ROWSPERSTRIP, &PerStrip);
    // A missing tag reads as a huge default, which the picture's height cuts down to one strip.
    // The lower bound keeps a stored 0 from the division below.
    PerStrip = std::max<std::uint32_t>(1, std::min(PerStrip, Layout.Height));
    // Starts at the top of the strip that holds the first kept row: row 150 with 64 rows a strip
    // starts at 150 / 64 x 64 = 128.
    for (std::int64_t Y = Rows.First / PerStrip * PerStrip; Y < Rows.End; ++Y) {
        if (TIFFReadScanline(Tiff, Row.data(), static_cast<std::uint32_t>(Y), 0) < 0)
            Failed(Job);
        if (Y < Rows.First)
            continue;
        // Only the kept columns are converted: the rest of the row is read past.
        const std::uint8_t* Start = Row.data();
        std::int64_t From = Columns.First;
        // From 8 bits up each pixel starts on a byte, so the pointer moves to the first kept one
        // and the converter counts from 0: column 10 of 16-bit RGB is 10 x 3 x 2 = 60 bytes in.
        // Narrower pixels may start inside a byte, so for them the pointer stays and the column is
        // passed on.
        if (Layout.Bits >= 8) {
            Start += static_cast<std::size_t>(Columns.First) * Layout.PerPixel * (Layout.Bits / 8);
            From = 0;
        }
        Plane[0] = Start;
        Convert.Row(Plane, From, Width, Heights.Byte(0), Heights.Word(0), Heights.Real(0));
        Heights.Give(Grid, Layout, Y, 0);
    }
}

// The kept rows of a tiled picture, or a stripped one read strip by strip (a strip then being a
// tile as wide as the picture): band after band of tiles, each band's tiles that hold kept
// columns decoded one after another, every plane of one tile at a time.
void ReadByTiles(TIFF* Tiff, TTiffJob& Job, const TLayout& Layout, THeightGrid& Grid, bool Tiled)
{
    std::uint32_t TileWidth = Layout.Width;
    std::uint32_t TileHeight = Layout.Height;
    if (Tiled) {
        TIFFGetField(Tiff, TIFFTAG_TILEWIDTH, &TileWidth);
        TIFFGetField(Tiff, TIFFTAG_TILELENGTH, &TileHeight);
    } else
        TIFFGetFieldDefaulted(Tiff, TIFFTAG_ROWSPERSTRIP, &TileHeight);
    // Brings a missing rows-per-strip value, or tiles higher than the picture, down to the rows
    // there are, so the band below is not sized for rows that do not exist.
    TileHeight = std::min(TileHeight, Layout.Height);
    if (TileWidth == 0 || TileHeight == 0)
        Fail(SInvalidBitmap,
            "tiles of " + Str(TileWidth) + " x " + Str(TileHeight) + " pixels hold nothing");
    const std::uint64_t TileBytes = Tiled ? TIFFTileSize64(Tiff) : TIFFStripSize64(Tiff);
    if (TileBytes == 0)
        Failed(Job);
    // Contiguous strips come here only up to MaxWholeStripBytes, which is why the message speaks
    // of strips in planes of their own.
    if (TileBytes > MaxTiffTileBytes)
        Fail(SInvalidBitmap,
            std::string(Tiled ? "tiles" : "strips in planes of their own") + " of " + Str(TileBytes)
                + " bytes, over the cap of " + Str(MaxTiffTileBytes));

    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    const std::size_t HeightSize = Layout.Kind == THeightKind::Bytes ? 1
        : Layout.Wide                                                ? 2
                                                                     : sizeof(double);
    // Counted over the kept columns, so a narrow window of a very wide picture needs little. It is
    // tested before the band is allocated.
    const std::uint64_t BandBytes = std::uint64_t { Width } * TileHeight * HeightSize;
    if (BandBytes > MaxTiffBandBytes)
        Fail(SInvalidBitmap,
            "a band of tiles " + Str(TileHeight) + " rows high needs " + Str(BandBytes >> 20)
                + " MiB for the kept columns, over the cap of " + Str(MaxTiffBandBytes >> 20)
                + " MiB");

    // Only the planes that make the height are decoded: of RGB with a separate alpha plane, the
    // first three.
    const int PlaneCount = Layout.Planes ? Layout.Channels() : 1;
    std::vector<std::vector<std::uint8_t>> Decoded(static_cast<std::size_t>(PlaneCount),
        std::vector<std::uint8_t>(static_cast<std::size_t>(TileBytes)));
    // Bytes per decoded row of a tile, per plane.
    const std::uint64_t PlaneRowBytes = Tiled ? TIFFTileRowSize64(Tiff) : TIFFScanlineSize64(Tiff);
    const TConverter Convert(Layout);
    TRows Band;
    Band.Resize(Layout, Width, TileHeight);

    const std::uint64_t Size = Job.Source->Size();
    // Rounds down to the band holding the first kept row: row 300 with tiles 256 high is band 1,
    // which starts at row 256.
    const auto FirstBand = static_cast<std::uint32_t>(Rows.First / TileHeight);
    const auto FirstTile = static_cast<std::uint32_t>(Columns.First / TileWidth);
    const auto RowsEnd = static_cast<std::uint64_t>(Rows.End);
    const auto ColumnsEnd = static_cast<std::uint64_t>(Columns.End);
    for (std::uint32_t BandTop = FirstBand * TileHeight; BandTop < RowsEnd; BandTop += TileHeight) {
        // The last band may reach past the picture's lower edge; the tile is decoded whole, but
        // its surplus rows are not used.
        const std::uint32_t BandRows = std::min(TileHeight, Layout.Height - BandTop);
        for (std::uint32_t Left = FirstTile * TileWidth; Left < ColumnsEnd; Left += TileWidth) {
            for (int S = 0; S < PlaneCount; ++S) {
                const auto Sample = static_cast<std::uint16_t>(S);
                // With separate planes each one has tiles or strips of its own, hence the sample
                // in the lookup.
                const std::uint32_t Tile = Tiled ? TIFFComputeTile(Tiff, Left, BandTop, 0, Sample)
                                                 : TIFFComputeStrip(Tiff, BandTop, Sample);
                int Missing = 0;
                const std::uint64_t Offset = TIFFGetStrileOffsetWithErr(Tiff, Tile, &Missing);
                const std::uint64_t Count = TIFFGetStrileByteCountWithErr(Tiff, Tile, &Missing);
                if (Missing)
                    Failed(Job);
                auto& Target = Decoded[static_cast<std::size_t>(S)];
                // The buffer still holds the tile decoded before, so it has to be cleared rather
                // than left alone.
                if (Count == 0) {
                    // A tile the writer left out, as GDAL leaves out empty ones: all zero.
                    std::fill(Target.begin(), Target.end(), 0);
                    continue;
                }
                // The offset is compared first, so the subtraction cannot wrap, and no sum is
                // needed that could.
                if (Offset > Size || Count > Size - Offset)
                    Fail(SReadError,
                        "the file ends at byte " + Str(Size) + ", inside "
                            + (Tiled ? "tile " : "strip ") + Str(Tile) + " (bytes " + Str(Offset)
                            + " to " + Str(Offset + Count) + ")");
                const auto Into = static_cast<tmsize_t>(TileBytes);
                const tmsize_t Got = Tiled ? TIFFReadEncodedTile(Tiff, Tile, Target.data(), Into)
                                           : TIFFReadEncodedStrip(Tiff, Tile, Target.data(), Into);
                // A parked exception counts as a failure even if the decoder made do with what it
                // got and returned a count.
                if (Got < 0 || Job.Pending)
                    Failed(Job);
            }
            // The kept columns of this tile, for every kept row of the band.
            const std::int64_t First = std::max<std::int64_t>(Columns.First, Left);
            // Together with First this clips the tile to the window. With columns 300 to 699 kept
            // and tiles 256 wide, the tile at 256 gives columns 300 to 511, written from place 0
            // of the band, and the next tile goes on from place 212.
            const std::int64_t End
                = std::min<std::int64_t>(Columns.End, std::int64_t { Left } + TileWidth);
            for (std::uint32_t R = 0; R < BandRows; ++R) {
                const std::int64_t Y = std::int64_t { BandTop } + R;
                if (Y < Rows.First || Y >= Rows.End)
                    continue;
                const std::uint8_t* Plane[3] = {};
                for (int S = 0; S < PlaneCount; ++S)
                    Plane[S] = Decoded[static_cast<std::size_t>(S)].data() + R * PlaneRowBytes;
                const auto At = static_cast<std::size_t>(First - Columns.First);
                // First - Left is the column within the tile, At the place within the band. The
                // tests avoid adding At to a null pointer.
                Convert.Row(Plane, First - Left, static_cast<std::size_t>(End - First),
                    Band.Bytes.empty() ? nullptr : Band.Byte(R) + At,
                    Band.Words.empty() ? nullptr : Band.Word(R) + At,
                    Band.Reals.empty() ? nullptr : Band.Real(R) + At);
            }
        }
        // The rows are handed over once all tiles across the band are converted, since the grid
        // takes each row of kept columns in one piece.
        for (std::uint32_t R = 0; R < BandRows; ++R) {
            const std::int64_t Y = std::int64_t { BandTop } + R;
            if (Y >= Rows.First && Y < Rows.End)
                Band.Give(Grid, Layout, Y, R);
        }
    }
}

} // namespace

TPicture ReadTiff(const TByteSource& Source, TPictureWindow Keep)
{
    CheckHead(Source);
    TTiffJob Job;
    Job.Source = &Source;
    // Declared after Job, so it is destroyed first: libtiff holds the job's address until the file
    // is closed.
    const TTiffState State(Job);
    TIFF* Tiff = State.Tiff;
    const TLayout Layout = LayoutOf(Tiff, Job);
    // The grid gets the orientation along with the window, so the spans it gives back count stored
    // rows and columns, which is what both readers loop over.
    THeightGrid Grid(
        Layout.Width, Layout.Height, OrientationOf(Tiff), Keep, Layout.Kind, {}, Layout.NoData);
    CheckCompressedKept(Grid.Kept(), "TIFF");
    // An empty window decodes no pixels, though the header has still been checked.
    if (Grid.Kept().Width > 0 && Grid.Kept().Height > 0) {
        const bool Tiled = TIFFIsTiled(Tiff) != 0;
        // Separate planes go to ReadByTiles whatever their strips' size, because ReadByRows gives
        // the converter a single plane.
        if (!Tiled && !Layout.Planes && TIFFStripSize64(Tiff) > MaxWholeStripBytes)
            ReadByRows(Tiff, Job, Layout, Grid);
        else
            ReadByTiles(Tiff, Job, Layout, Grid, Tiled);
    }
    return Grid.Finish();
}
