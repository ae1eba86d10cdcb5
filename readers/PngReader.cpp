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

    std::uint16_t operator()(const std::uint8_t* Row, std::size_t X) const
    {
        if (Job.Channels == 3)
            return GreyFromRgb(Row[3 * X], Row[3 * X + 1], Row[3 * X + 2]);
        if (Wide())
            return static_cast<std::uint16_t>(Row[2 * X] << 8 | Row[2 * X + 1]);
        // An index of any depth is the grey of its entry; an 8-bit grey is the height itself,
        // smaller ones are widened through the table.
        return Job.ColourType == PNG_COLOR_TYPE_PALETTE || Job.Depth < 8 ? GreyOf[Row[X]] : Row[X];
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
    std::vector<std::uint8_t> Greys;
    std::vector<std::uint16_t> Samples;
    // Values of the stored columns First, First + Step... of one decoded row (or pass row),
    // Count of them, taken from the row's pixel Start on.
    const auto Add = [&](std::int64_t Y, std::size_t Start, std::size_t Count, std::int64_t First,
                         std::int64_t Step) {
        if (Convert.Wide()) {
            Samples.resize(Count);
            for (std::size_t K = 0; K < Count; ++K)
                Samples[K] = Convert(Row.data(), Start + K);
            if (Step == 1)
                Grid.AddSamples(Y, Samples);
            else
                Grid.AddSamples(Y, Samples, First, Step);
            return;
        }
        Greys.resize(Count);
        for (std::size_t K = 0; K < Count; ++K)
            Greys[K] = static_cast<std::uint8_t>(Convert(Row.data(), Start + K));
        if (Step == 1)
            Grid.AddBytes(Y, Greys);
        else
            Grid.AddBytes(Y, Greys, First, Step);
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
        for (std::size_t Pass = 0; Pass < 7; ++Pass) {
            const std::uint32_t PassColumns = Count(Job.Width, StartX[Pass], StepX[Pass]);
            const std::uint32_t PassRows = Count(Job.Height, StartY[Pass], StepY[Pass]);
            if (PassColumns == 0 || PassRows == 0)
                continue;
            // The pass's columns that fall in the stored columns the window needs.
            const auto FirstAt = [&](std::int64_t Column) -> std::uint32_t {
                const std::int64_t From = Column - StartX[Pass];
                return From <= 0
                    ? 0
                    : static_cast<std::uint32_t>((From + StepX[Pass] - 1) / StepX[Pass]);
            };
            const std::uint32_t From = std::min(FirstAt(Columns.First), PassColumns);
            const std::uint32_t Until = std::min(FirstAt(Columns.End), PassColumns);
            for (std::uint32_t PassRow = 0; PassRow < PassRows; ++PassRow) {
                const std::int64_t Y = StartY[Pass] + std::int64_t { PassRow } * StepY[Pass];
                // The last pass comes last: below the kept rows nothing more is needed.
                if (Pass == 6 && Y >= Rows.End)
                    break;
                if (!ReadRow(Job, Row.data()))
                    Failed(Job);
                if (Y < Rows.First || Y >= Rows.End || From >= Until)
                    continue;
                Add(Y, From, Until - From, StartX[Pass] + std::int64_t { From } * StepX[Pass],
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
