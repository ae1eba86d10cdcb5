#include "PngReader.h"

#include "CodecInput.h"
#include "Exceptions.h"
#include "Exif.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

using namespace PictureRules;

namespace {

constexpr std::uint8_t Signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
// Signature, then IHDR's length, type, width and height, depth, colour type, compression,
// filter and interlace.
constexpr std::size_t HeadSize = 8 + 8 + 13;

// Known ancillary chunks that change nothing here: libpng skips them unread, so neither their
// contents nor their compressed text cost anything.
// eXIf is read, for the orientation.
constexpr png_byte Skipped[] = "bKGD\0cHRM\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                               "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0tRNS\0zTXt";
constexpr int SkippedCount = 18;

std::uint32_t Big32(const std::uint8_t* P)
{
    return static_cast<std::uint32_t>(P[0]) << 24 | static_cast<std::uint32_t>(P[1]) << 16
        | static_cast<std::uint32_t>(P[2]) << 8 | P[3];
}

// What libpng's callbacks and the steps below share. Only trivially destructible state lives
// where a longjmp can pass, besides the input's parked exception.
struct TPngJob {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TCodecInput Input;
    char Message[200] = {};
    char Warning[200] = {};
    // Filled by Start.
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    int Depth = 0;
    int ColourType = 0;
    int Interlace = 0;
    png_size_t RowBytes = 0;
    int Channels = 0;
    int PaletteSize = 0;
    png_colorp Palette = nullptr;
    TOrientation Orientation = TOrientation::AsStored;
};

// libpng's error callback: keep the text and jump back to the step that called libpng. It
// never returns, as libpng requires.
void OnError(png_structp Png, png_const_charp Message)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    std::strncpy(Job->Message, Message, sizeof Job->Message - 1);
    png_longjmp(Png, 1);
}

// Warnings are dropped, but the last is kept: libpng names what is wrong in a header only in
// the warnings before its error.
void OnWarning(png_structp Png, png_const_charp Message)
{
    auto* Job = static_cast<TPngJob*>(png_get_error_ptr(Png));
    std::strncpy(Job->Warning, Message, sizeof Job->Warning - 1);
}

// The input never throws; png_error leaves with no live object in this frame.
void OnRead(png_structp Png, png_bytep Target, png_size_t Length)
{
    auto* Job = static_cast<TPngJob*>(png_get_io_ptr(Png));
    png_size_t Done = 0;
    while (Done < Length) {
        const std::span<const std::uint8_t> Got = Job->Input.Take(Length - Done);
        if (Got.empty())
            png_error(Png, "the file ended");
        std::memcpy(Target + Done, Got.data(), Got.size());
        Done += Got.size();
    }
}

// The steps that call into libpng. Each sets the jump point libpng's errors return to, and
// holds no object with a destructor, so the jump skips nothing.
bool Start(TPngJob& Job)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_set_read_fn(Job.Png, &Job, OnRead);
    png_set_user_limits(Job.Png, 65535, 65535);
    png_set_chunk_malloc_max(Job.Png, 1 << 20);
    png_set_keep_unknown_chunks(Job.Png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(Job.Png, PNG_HANDLE_CHUNK_NEVER, Skipped, SkippedCount);
    png_read_info(Job.Png, Job.Info);
    int Compression = 0;
    int Filter = 0;
    png_get_IHDR(Job.Png, Job.Info, &Job.Width, &Job.Height, &Job.Depth, &Job.ColourType,
        &Job.Interlace, &Compression, &Filter);
    if (Job.Depth < 8)
        png_set_packing(Job.Png);
    if (Job.ColourType & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(Job.Png);
    if (Job.Depth == 16 && (Job.ColourType & PNG_COLOR_MASK_COLOR))
        png_set_scale_16(Job.Png);
    if (Job.ColourType == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(Job.Png, Job.Info, &Job.Palette, &Job.PaletteSize);
    // Only an eXIf before the image data counts, as a PNG must place it: one after it would be
    // seen only once every row was decoded.
    png_uint_32 ExifSize = 0;
    png_bytep Exif = nullptr;
    if (png_get_eXIf_1(Job.Png, Job.Info, &ExifSize, &Exif) != 0 && Exif)
        Job.Orientation = ExifOrientation({ Exif, ExifSize });
    png_read_update_info(Job.Png, Job.Info);
    Job.RowBytes = png_get_rowbytes(Job.Png, Job.Info);
    Job.Channels = png_get_channels(Job.Png, Job.Info);
    return true;
}

bool ReadRow(TPngJob& Job, png_bytep Row)
{
    if (setjmp(png_jmpbuf(Job.Png)))
        return false;
    png_read_row(Job.Png, Row, nullptr);
    return true;
}

// Frees libpng's state on every way out.
class TPngState {
public:
    explicit TPngState(TPngJob& Of)
        : Job(Of)
    {
        Job.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Job, OnError, OnWarning);
        if (Job.Png)
            Job.Info = png_create_info_struct(Job.Png);
        if (!Job.Info) {
            png_destroy_read_struct(&Job.Png, nullptr, nullptr);
            Fail(SInvalidBitmap, "libpng could not start");
        }
    }
    ~TPngState() { png_destroy_read_struct(&Job.Png, Job.Info ? &Job.Info : nullptr, nullptr); }
    TPngState(const TPngState&) = delete;
    TPngState& operator=(const TPngState&) = delete;

private:
    TPngJob& Job;
};

[[noreturn]] void Failed(TPngJob& Job)
{
    Job.Input.FailIfInputFailed("PNG");
    if (std::strcmp(Job.Message, "Out of memory") == 0)
        throw EOutOfMemory(SOutOfMemory, "libpng ran out of memory");
    if (std::strcmp(Job.Message, "Invalid IHDR data") == 0 && Job.Warning[0] != 0)
        Fail(SInvalidBitmap, std::string("libpng: ") + Job.Message + ": " + Job.Warning);
    Fail(SInvalidBitmap, std::string("libpng: ") + Job.Message);
}

void CheckHead(const TByteSource& Source)
{
    std::uint8_t Head[HeadSize];
    const std::uint64_t Size = Source.Size();
    const std::size_t Have = Size < HeadSize ? static_cast<std::size_t>(Size) : HeadSize;
    if (!Source.Read(0, { Head, Have }))
        Fail(SReadError, "the file ended while its first " + Str(Have) + " bytes were read");
    if (std::memcmp(Head, Signature, Have < 8 ? Have : 8) != 0)
        Fail(SInvalidBitmap, "the file does not start with the PNG signature");
    if (Have < HeadSize)
        Fail(SReadError,
            "the file has " + Str(Size)
                + " bytes, fewer than the 29 of the PNG signature and "
                  "header");
    if (Big32(Head + 8) != 13 || std::memcmp(Head + 12, "IHDR", 4) != 0)
        Fail(SInvalidBitmap, "the PNG signature is not followed by a 13-byte IHDR chunk");
    // Checked here as the BMP reader checks them, before libpng allocates for the sides.
    CheckSide(Big32(Head + 16), "width");
    CheckSide(Big32(Head + 20), "height");
    const std::int64_t Pixels = std::int64_t { Big32(Head + 16) } * Big32(Head + 20);
    if (Head[28] == 1 && Pixels > MaxInterlacedPixels)
        Fail(SInvalidBitmap,
            "interlaced picture of " + Str(Big32(Head + 16)) + " x " + Str(Big32(Head + 20))
                + " pixels, over the cap of " + Str(MaxInterlacedPixels));
}

// One decoded row (or one pass's part of a row) becomes values for the kept window: grey bytes
// or indices, or 16-bit grey samples for the stretch.
struct TConverter {
    const TPngJob& Job;
    std::array<std::uint8_t, 256> GreyOf {};

    explicit TConverter(const TPngJob& Of)
        : Job(Of)
    {
        if (Job.ColourType == PNG_COLOR_TYPE_PALETTE)
            for (int I = 0; I < Job.PaletteSize && I < 256; ++I)
                GreyOf[static_cast<std::size_t>(I)]
                    = GreyFromRgb(Job.Palette[I].red, Job.Palette[I].green, Job.Palette[I].blue);
        else
            for (std::size_t I = 0; I < GreyOf.size(); ++I)
                GreyOf[I] = static_cast<std::uint8_t>(I * 255 / ((1u << Job.Depth) - 1));
    }

    bool Wide() const { return Job.Depth == 16 && !(Job.ColourType & PNG_COLOR_MASK_COLOR); }

    // An 8-bit grey row is its own heights, taken as they are.
    bool Same() const { return Job.Channels == 1 && !Wide() && !Tabled(); }

    // An index of any depth is the grey of its entry; grey of fewer than 8 bits is widened
    // through the table.
    bool Tabled() const { return Job.ColourType == PNG_COLOR_TYPE_PALETTE || Job.Depth < 8; }

    // Count heights from pixel Start of Row on into Out; the kind is settled once a row, not per
    // pixel.
    void Greys(
        const std::uint8_t* Row, std::size_t Start, std::size_t Count, std::uint8_t* Out) const
    {
        if (Job.Channels == 3) {
            const std::uint8_t* Pixel = Row + 3 * Start;
            for (std::size_t K = 0; K < Count; ++K, Pixel += 3)
                Out[K] = GreyFromRgb(Pixel[0], Pixel[1], Pixel[2]);
        } else if (Tabled()) {
            const std::array<std::uint8_t, 256>& Table = GreyOf;
            for (std::size_t K = 0; K < Count; ++K)
                Out[K] = Table[Row[Start + K]];
        } else
            std::memcpy(Out, Row + Start, Count);
    }

    void Samples(
        const std::uint8_t* Row, std::size_t Start, std::size_t Count, std::uint16_t* Out) const
    {
        const std::uint8_t* Sample = Row + 2 * Start;
        for (std::size_t K = 0; K < Count; ++K, Sample += 2)
            Out[K] = static_cast<std::uint16_t>(Sample[0] << 8 | Sample[1]);
    }
};

// The source, once its signature and header are checked.
const TByteSource& Checked(const TByteSource& Source)
{
    CheckHead(Source);
    return Source;
}

// A PNG read as far as its image data: its bytes, libpng's state over them, the header known.
struct TOpenPng {
    TByteStream Bytes;
    TPngJob Job;
    TPngState State;

    explicit TOpenPng(const TByteSource& Source)
        : Bytes(Checked(Source))
        , State(Job)
    {
        Job.Input.Bytes = &Bytes;
        if (!Start(Job))
            Failed(Job);
    }
};

} // namespace

TPicture ReadPng(const TByteSource& Source, TPictureWindow Keep)
{
    TOpenPng Open(Source);
    TPngJob& Job = Open.Job;

    const TConverter Convert(Job);
    THeightGrid Grid(Job.Width, Job.Height, Job.Orientation, Keep,
        Convert.Wide() ? THeightKind::Samples : THeightKind::Bytes);
    CheckCompressedKept(Grid.Kept(), "PNG");
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    std::vector<png_byte> Row(Job.RowBytes);
    // A row's values, made once as long as the widest row the window takes; an 8-bit grey row
    // is handed on as it was decoded.
    const bool Wide = Convert.Wide();
    const bool Same = Convert.Same();
    const auto Widest = static_cast<std::size_t>(Columns.End - Columns.First);
    std::vector<std::uint8_t> Greys(Wide || Same ? 0 : Widest);
    std::vector<std::uint16_t> Samples(Wide ? Widest : 0);
    // Values of the stored columns First, First + Step... of one decoded row (or pass row),
    // Count of them, taken from the row's pixel Start on.
    const auto Add = [&](std::int64_t Y, std::size_t Start, std::size_t Count, std::int64_t First,
                         std::int64_t Step) {
        if (Wide) {
            Convert.Samples(Row.data(), Start, Count, Samples.data());
            const std::span<const std::uint16_t> Values(Samples.data(), Count);
            if (Step == 1)
                Grid.AddSamples(Y, Values);
            else
                Grid.AddSamples(Y, Values, First, Step);
            return;
        }
        const std::uint8_t* Made = Row.data() + Start;
        if (!Same) {
            Convert.Greys(Row.data(), Start, Count, Greys.data());
            Made = Greys.data();
        }
        const std::span<const std::uint8_t> Values(Made, Count);
        if (Step == 1)
            Grid.AddBytes(Y, Values);
        else
            Grid.AddBytes(Y, Values, First, Step);
    };

    if (Job.Interlace == PNG_INTERLACE_NONE) {
        // Decoded from the top; below the last row that feeds the window nothing more is needed.
        const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
        for (std::int64_t Y = 0; Y < Rows.End; ++Y) {
            if (!ReadRow(Job, Row.data()))
                Failed(Job);
            if (Y >= Rows.First)
                Add(Y, static_cast<std::size_t>(Columns.First), Width, Columns.First, 1);
        }
    } else {
        // Each pass is a small picture of its own, of every StepX-th pixel from StartX in every
        // StepY-th row from StartY; libpng skips the empty ones.
        constexpr std::uint32_t StartX[7] = { 0, 4, 0, 2, 0, 1, 0 };
        constexpr std::uint32_t StepX[7] = { 8, 8, 4, 4, 2, 2, 1 };
        constexpr std::uint32_t StartY[7] = { 0, 0, 4, 0, 2, 0, 1 };
        constexpr std::uint32_t StepY[7] = { 8, 8, 8, 4, 4, 2, 2 };
        const auto Count = [](std::uint32_t Side, std::uint32_t Start, std::uint32_t Step) {
            return Side > Start ? (Side - Start + Step - 1) / Step : 0;
        };
        // The first of a pass's Side pixels at or after Place, or Side when none is.
        const auto FirstAt = [](std::int64_t Place, std::uint32_t Start, std::uint32_t Step,
                                 std::uint32_t Side) -> std::uint32_t {
            const std::int64_t From = Place - Start;
            if (From <= 0)
                return 0;
            return static_cast<std::uint32_t>(
                std::min<std::int64_t>(Side, (From + Step - 1) / Step));
        };
        struct TPassPart {
            std::uint32_t Rows = 0; // the pass's rows, all decoded up to the last one used
            std::uint32_t From = 0, Until = 0; // its columns in the stored columns
            std::uint32_t FirstRow = 0, EndRow = 0; // its rows in the stored rows
        };
        std::array<TPassPart, 7> Parts {};
        // Once the last pass that holds any of the window's pixels has given its last row of
        // them, nothing more is needed.
        std::size_t Passes = 0;
        for (std::size_t Pass = 0; Pass < 7; ++Pass) {
            TPassPart& Part = Parts[Pass];
            const std::uint32_t PassColumns = Count(Job.Width, StartX[Pass], StepX[Pass]);
            Part.Rows = PassColumns == 0 ? 0 : Count(Job.Height, StartY[Pass], StepY[Pass]);
            Part.From = FirstAt(Columns.First, StartX[Pass], StepX[Pass], PassColumns);
            Part.Until = FirstAt(Columns.End, StartX[Pass], StepX[Pass], PassColumns);
            Part.FirstRow = FirstAt(Rows.First, StartY[Pass], StepY[Pass], Part.Rows);
            Part.EndRow = FirstAt(Rows.End, StartY[Pass], StepY[Pass], Part.Rows);
            if (Part.From < Part.Until && Part.FirstRow < Part.EndRow)
                Passes = Pass + 1;
        }
        for (std::size_t Pass = 0; Pass < Passes; ++Pass) {
            const TPassPart& Part = Parts[Pass];
            // libpng skips the empty passes; the others are decoded row by row.
            const std::uint32_t Decoded = Pass + 1 == Passes ? Part.EndRow : Part.Rows;
            for (std::uint32_t PassRow = 0; PassRow < Decoded; ++PassRow) {
                if (!ReadRow(Job, Row.data()))
                    Failed(Job);
                if (PassRow < Part.FirstRow || PassRow >= Part.EndRow || Part.From >= Part.Until)
                    continue;
                Add(StartY[Pass] + std::int64_t { PassRow } * StepY[Pass], Part.From,
                    Part.Until - Part.From, StartX[Pass] + std::int64_t { Part.From } * StepX[Pass],
                    StepX[Pass]);
            }
        }
    }

    TPicture Image = Grid.Finish();
    Image.FlatSample = Grid.FlatSample();
    return Image;
}

TPngHead ReadPngHead(const TByteSource& Source)
{
    const TOpenPng Open(Source);
    const TPngJob& Job = Open.Job;
    return { Job.Width, Job.Height, Job.Depth, Job.ColourType, Job.Interlace != PNG_INTERLACE_NONE,
        Job.Orientation };
}
