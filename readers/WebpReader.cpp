/*
 * Turns a WebP picture, or the first frame of an animated one, into a grid of grey heights,
 * decoding little more than the part the caller keeps. Walk goes from chunk header to chunk header
 * and notes where the picture data, the placement and the EXIF block lie. CheckSides must run
 * next, since it completes the sides in the same TWebpFile from which the grid and the rectangles
 * are worked out. Decode then feeds the chunk to libwebp in pieces, and ReadWebp turns the RGB
 * rows into grey and places them on the canvas.
 */
#include "WebpReader.h"

#include "Exceptions.h"
#include "Exif.h"
#include "HeightGrid.h"
#include "PictureRules.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace PictureRules;

namespace {

// Kept outside the decoded rectangle where the picture goes on: libwebp's upsampling of the
// half-resolution colour treats the rectangle's edges as the picture's own, and a pixel two
// away from them sees the same neighbours as in the whole picture.
constexpr std::int64_t Margin = 2;
// What the orientation is read from: the EXIF block's first directory lies near its start.
constexpr std::uint64_t MaxExifBytes = 64 * 1024;

// Lowest byte first: 1F 03 00 gives 0x00031F, which is 799.
std::uint32_t Little24(const std::uint8_t* P)
{
    return P[0] | static_cast<std::uint32_t>(P[1]) << 8 | static_cast<std::uint32_t>(P[2]) << 16;
}

std::uint32_t Little32(const std::uint8_t* P)
{
    // The cast comes before the shift because a byte of 128 or more, promoted to a signed int,
    // would be shifted into the sign bit.
    return Little24(P) | static_cast<std::uint32_t>(P[3]) << 24;
}

// Compares exactly four bytes, with no terminator expected in the file, so Name needs four
// characters: hence the space in "VP8 ".
bool Is(const std::uint8_t* FourCc, const char* Name)
{
    return std::memcmp(FourCc, Name, 4) == 0;
}

// Where a chunk's payload lies, as its header claims: the end may be past the end of the file. The
// 8-byte header starts at Offset - 8. Both are 64-bit so that adding a 32-bit size to an offset
// does not wrap.
struct TChunk {
    std::uint64_t Offset = 0; // of the payload
    std::uint64_t Size = 0;
};

// What the chunk walk found.
struct TWebpFile {
    // Taken from the VP8X chunk when Extended is set; otherwise 0 until CheckSides copies the
    // sides of the picture data.
    std::int64_t CanvasWidth = 0;
    std::int64_t CanvasHeight = 0;
    bool Extended = false;
    bool Animated = false;
    std::optional<TChunk> Image; // the VP8 or VP8L data of the picture or the first frame
    // In canvas pixels. Left and top stay 0 for a still picture, whose width and height CheckSides
    // sets to the canvas.
    std::int64_t FrameLeft = 0;
    std::int64_t FrameTop = 0;
    std::int64_t FrameWidth = 0;
    std::int64_t FrameHeight = 0;
    // The first EXIF chunk; later ones are ignored.
    std::optional<TChunk> Exif;
    bool Cut = false; // the file ends before the RIFF data it claims
};

// Reports a file that stops too early as a read error, apart from SInvalidBitmap, which is for
// bytes that are there but wrong.
[[noreturn]] void EndsAt(std::uint64_t Size, const char* Where)
{
    Fail(SReadError, "the file ends at byte " + Str(Size) + ", " + Where);
}

// Fills the whole of Target or throws, so callers use the bytes without a further check.
void ReadAt(const TByteSource& Source, std::uint64_t Offset, std::span<std::uint8_t> Target,
    const char* Where)
{
    if (!Source.Read(Offset, Target))
        EndsAt(Source.Size(), Where);
}

// The picture data inside an ANMF frame: after its 16 bytes of placement, sub-chunks, of which
// ALPH and unknown ones are passed over.
std::optional<TChunk> FrameImage(const TByteSource& Source, TChunk Frame, std::uint64_t& Walked)
{
    std::uint64_t At = Frame.Offset + 16;
    const std::uint64_t End = Frame.Offset + Frame.Size;
    // Walked is the caller's counter, so chunks inside the frame and outside it share one cap.
    // Reaching the cap here ends the search with an empty result, which Walk reports as a frame
    // without picture data.
    while (At + 8 <= End && ++Walked <= MaxWebpChunks) {
        std::uint8_t Head[8];
        ReadAt(Source, At, Head, "inside the first frame's chunks");
        const TChunk Chunk { At + 8, Little32(Head + 4) };
        if (Is(Head, "VP8 ") || Is(Head, "VP8L"))
            return Chunk;
        // Chunks start at even distances: a payload of 5 bytes at 100 is followed by one pad byte,
        // and the next header is at 106.
        At = Chunk.Offset + Chunk.Size + (Chunk.Size & 1);
    }
    return {};
}

// Reads chunk headers and the few fixed fields it needs, passing over the payloads. It throws
// unless it finds picture data, so Image is set in every result.
TWebpFile Walk(const TByteSource& Source)
{
    const std::uint64_t Size = Source.Size();
    std::uint8_t Head[12] = {};
    // A file shorter than 12 bytes is read as far as it goes, so that it gets the message with its
    // size.
    const auto Have = static_cast<std::size_t>(std::min<std::uint64_t>(Size, 12));
    ReadAt(Source, 0, { Head, Have }, "inside the RIFF header");
    if (Have < 12)
        Fail(SReadError,
            "the file has " + Str(Size) + " bytes, fewer than the 12 of the RIFF header");
    if (!Is(Head, "RIFF") || !Is(Head + 8, "WEBP"))
        Fail(SInvalidBitmap, "the file does not start with a RIFF header of kind WEBP");
    TWebpFile File;
    // The RIFF size counts from after its own field: a value of 1000 puts the end at 1008. Bytes
    // beyond that are not walked.
    const std::uint64_t RiffEnd = 8 + std::uint64_t { Little32(Head + 4) };
    // Not an error by itself: a file that is cut may still hold all the picture data. It only
    // picks the message when no picture data is found.
    File.Cut = RiffEnd > Size;
    const std::uint64_t End = std::min(RiffEnd, Size);
    std::uint64_t Walked = 0;
    // At only grows, so At == 12 holds for the first chunk alone. Fewer than 8 bytes left at the
    // end cannot hold a header and are ignored.
    for (std::uint64_t At = 12; At + 8 <= End;) {
        if (++Walked > MaxWebpChunks)
            Fail(SInvalidBitmap, "more than " + Str(MaxWebpChunks) + " chunks");
        std::uint8_t Chunk[8];
        ReadAt(Source, At, Chunk, "inside a chunk header");
        const TChunk Found { At + 8, Little32(Chunk + 4) };
        const bool Picture = Is(Chunk, "VP8 ") || Is(Chunk, "VP8L");
        if (At == 12 && Picture) {
            File.Image = Found; // the plain format: one chunk of picture data
            break;
        }
        if (At == 12 && Is(Chunk, "VP8X")) {
            std::uint8_t Header[10];
            if (Found.Size < 10)
                Fail(SInvalidBitmap, "a VP8X chunk of " + Str(Found.Size) + " bytes, not 10");
            ReadAt(Source, Found.Offset, Header, "inside the VP8X chunk");
            File.Extended = true;
            File.Animated = (Header[0] & 0x02) != 0;
            // The canvas sides are stored less one, so a stored 799 means 800 pixels and a side of
            // 0 cannot occur.
            File.CanvasWidth = std::int64_t { Little24(Header + 4) } + 1;
            File.CanvasHeight = std::int64_t { Little24(Header + 7) } + 1;
        } else if (At == 12)
            Fail(SInvalidBitmap, "the first chunk is neither picture data nor VP8X");
        else if (Is(Chunk, "EXIF") && !File.Exif)
            File.Exif = Found;
        else if (!File.Image && File.Animated && Is(Chunk, "ANMF")) {
            std::uint8_t Frame[16];
            if (Found.Size < 16)
                Fail(SInvalidBitmap, "an ANMF chunk of " + Str(Found.Size) + " bytes");
            ReadAt(Source, Found.Offset, Frame, "inside the first frame's header");
            // Frame positions are stored halved, so a stored 5 means column 10; the sides are
            // stored less one, like those of the canvas.
            File.FrameLeft = 2 * std::int64_t { Little24(Frame) };
            File.FrameTop = 2 * std::int64_t { Little24(Frame + 3) };
            File.FrameWidth = std::int64_t { Little24(Frame + 6) } + 1;
            File.FrameHeight = std::int64_t { Little24(Frame + 9) } + 1;
            // The frame is clipped to End so that the inner walk stops where this one does. Once
            // Image is set, later ANMF chunks are passed over and the walk goes on for an EXIF
            // chunk behind them.
            File.Image = FrameImage(
                Source, { Found.Offset, std::min(Found.Size, End - Found.Offset) }, Walked);
            if (!File.Image)
                Fail(SInvalidBitmap, "the first frame holds no picture data");
        } else if (!File.Image && !File.Animated && Picture)
            File.Image = Found;
        At = Found.Offset + Found.Size + (Found.Size & 1);
    }
    if (!File.Image) {
        if (File.Cut)
            EndsAt(Size, "before the picture data");
        Fail(SInvalidBitmap,
            File.Animated ? "an animation without frames" : "no picture data (VP8 or VP8L chunk)");
    }
    return File;
}

const char* StatusName(VP8StatusCode Status)
{
    switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "not enough data";
    default:
        return "failed";
    }
}

[[noreturn]] void Refused(VP8StatusCode Status)
{
    // Running out of memory says nothing about the picture, so it leaves as bad_alloc and not as a
    // bitmap error.
    if (Status == VP8_STATUS_OUT_OF_MEMORY)
        throw std::bad_alloc();
    Fail(SInvalidBitmap, std::string("libwebp: ") + StatusName(Status));
}

// The sides the picture data gives, checked against where the file puts it.
void CheckSides(const TByteSource& Source, TWebpFile& File)
{
    // From the chunk's header on, which tells libwebp how much data the chunk holds.
    std::uint8_t Head[64] = {};
    const std::uint64_t Size = Source.Size();
    const std::uint64_t Offset = File.Image->Offset - 8;
    // The least of 64 bytes, the chunk with its header, and what the file still has. It is 0 when
    // the chunk starts past the end, where the plain subtraction would wrap.
    const auto Have = static_cast<std::size_t>(std::min<std::uint64_t>(
        { sizeof Head, File.Image->Size + 8, Size > Offset ? Size - Offset : 0 }));
    ReadAt(Source, Offset, { Head, Have }, "inside the picture data");
    WebPBitstreamFeatures Features {};
    const VP8StatusCode Status = WebPGetFeatures(Head, Have, &Features);
    if (Status == VP8_STATUS_NOT_ENOUGH_DATA) {
        if (Have < File.Image->Size + 8)
            EndsAt(Size, "inside the picture data's header");
        Fail(SInvalidBitmap, "the picture data ends inside its own header");
    }
    if (Status != VP8_STATUS_OK)
        Refused(Status);
    const std::int64_t Width = Features.width;
    const std::int64_t Height = Features.height;
    // The plain format has no VP8X chunk, so the picture data itself sets the canvas.
    if (!File.Extended) {
        File.CanvasWidth = Width;
        File.CanvasHeight = Height;
    }
    // A still picture must fill its canvas. With the frame set to the canvas, the comparison below
    // holds the picture data to the VP8X sides.
    if (!File.Animated) {
        File.FrameWidth = File.CanvasWidth;
        File.FrameHeight = File.CanvasHeight;
    }
    CheckSide(File.CanvasWidth, "width");
    CheckSide(File.CanvasHeight, "height");
    if (Width != File.FrameWidth || Height != File.FrameHeight)
        Fail(SInvalidBitmap,
            "the picture data is " + Str(static_cast<std::uint64_t>(Width)) + " x "
                + Str(static_cast<std::uint64_t>(Height)) + ", its "
                + (File.Animated ? "frame " : "canvas ")
                + Str(static_cast<std::uint64_t>(File.FrameWidth)) + " x "
                + Str(static_cast<std::uint64_t>(File.FrameHeight)));
    if (File.FrameLeft + File.FrameWidth > File.CanvasWidth
        || File.FrameTop + File.FrameHeight > File.CanvasHeight)
        Fail(SInvalidBitmap, "the first frame reaches outside the canvas");
}

// Frees libwebp's decoder on every way out.
class TDecoder {
public:
    // Starts an incremental decoder with no data yet. libwebp keeps pointing into Config, which
    // must therefore outlive this object.
    explicit TDecoder(WebPDecoderConfig& Config)
        : Decoder(WebPIDecode(nullptr, 0, &Config))
    {
        if (!Decoder)
            Fail(SInvalidBitmap, "libwebp could not start");
    }
    ~TDecoder() { WebPIDelete(Decoder); }
    // A copy would delete the same decoder twice.
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    WebPIDecoder* Decoder;
};

// The rectangle [Left, Right) x [Top, Bottom) of the frame's own pixels, as RGB rows.
struct TRectangle {
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    std::int64_t Right = 0;
    std::int64_t Bottom = 0;
    // Zero or negative when the kept window and the frame do not meet; ReadWebp tests for this
    // before it decodes.
    std::int64_t Width() const { return Right - Left; }
    std::int64_t Height() const { return Bottom - Top; }
};

// Returns the rectangle as packed RGB rows, 3 * Width bytes each with no padding: 100 pixels give
// a stride of 300. Crop must not be empty and must lie inside the frame.
std::vector<std::uint8_t> Decode(const TByteSource& Source, TChunk Image, TRectangle Crop)
{
    const auto Stride = static_cast<std::size_t>(Crop.Width()) * 3;
    std::vector<std::uint8_t> Rgb(Stride * static_cast<std::size_t>(Crop.Height()));
    WebPDecoderConfig Config;
    if (!WebPInitDecoderConfig(&Config))
        Fail(SInvalidBitmap, "libwebp could not start");
    Config.options.use_cropping = 1;
    Config.options.crop_left = static_cast<int>(Crop.Left);
    Config.options.crop_top = static_cast<int>(Crop.Top);
    Config.options.crop_width = static_cast<int>(Crop.Width());
    Config.options.crop_height = static_cast<int>(Crop.Height());
    Config.output.colorspace = MODE_RGB;
    // libwebp writes straight into Rgb and does not free it, so the vector must keep its size and
    // place while decoding runs.
    Config.output.is_external_memory = 1;
    Config.output.u.RGBA.rgba = Rgb.data();
    Config.output.u.RGBA.stride = static_cast<int>(Stride);
    Config.output.u.RGBA.size = Rgb.size();
    const TDecoder Decoder(Config);

    // The chunk with its header, so that libwebp knows where its data ends.
    TByteStream Bytes(Source);
    Bytes.Seek(Image.Offset - 8);
    std::uint64_t Left = Image.Size + 8;
    for (;;) {
        const std::span<const std::uint8_t> Got = Left > 0
            ? Bytes.Take(static_cast<std::size_t>(std::min<std::uint64_t>(Left, 1 << 16)))
            : std::span<const std::uint8_t>();
        // Left tells the two cases apart: above 0 the source ran out inside the chunk, at 0 the
        // whole chunk was fed and libwebp still wants more.
        if (Got.empty()) {
            if (Left > 0)
                EndsAt(Source.Size(), "inside the picture data");
            Fail(SInvalidBitmap, "the picture data ends before the picture does");
        }
        Left -= Got.size();
        // libwebp keeps its own copy of what is appended, so each piece may be let go after the
        // call. SUSPENDED is the normal answer while more data is needed.
        const VP8StatusCode Status = WebPIAppend(Decoder.Decoder, Got.data(), Got.size());
        if (Status == VP8_STATUS_OK)
            break;
        if (Status != VP8_STATUS_SUSPENDED)
            Refused(Status);
        // A lossy picture is decoded on to its end, and its data held, unless the feeding
        // stops once the rectangle's last row is out.
        int Done = 0;
        // Done counts the rows put out for the rectangle, not those of the frame, and so is
        // compared with the height of the crop.
        if (WebPIDecGetRGB(Decoder.Decoder, &Done, nullptr, nullptr, nullptr)
            && Done >= Crop.Height())
            break;
    }
    return Rgb;
}

// The orientation of the EXIF chunk, its "Exif\0\0" lead-in passed over where a writer put one.
// A block cut short, or lying past the file's end, is read as far as it goes.
TOrientation OrientationOf(const TByteSource& Source, const TWebpFile& File)
{
    const std::uint64_t Size = Source.Size();
    if (!File.Exif || File.Exif->Offset >= Size)
        return TOrientation::AsStored;
    // The test above leaves Offset below Size, so the subtraction cannot wrap.
    const auto Length = static_cast<std::size_t>(
        std::min({ File.Exif->Size, MaxExifBytes, Size - File.Exif->Offset }));
    std::vector<std::uint8_t> Block(Length);
    // A failed read costs only the orientation; the picture is still decoded, as stored.
    if (!Source.Read(File.Exif->Offset, Block))
        return TOrientation::AsStored;
    std::span<const std::uint8_t> Tiff(Block);
    static constexpr std::uint8_t Lead[] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (Tiff.size() >= sizeof Lead && std::equal(std::begin(Lead), std::end(Lead), Tiff.begin()))
        Tiff = Tiff.subspan(sizeof Lead);
    return ExifOrientation(Tiff);
}

} // namespace

TPicture ReadWebp(const TByteSource& Source, TPictureWindow Keep)
{
    TWebpFile File = Walk(Source);
    CheckSides(Source, File);
    const TOrientation Orientation = OrientationOf(Source, File);
    THeightGrid Grid(File.CanvasWidth, File.CanvasHeight, Orientation, Keep, THeightKind::Bytes);
    CheckCompressedKept(Grid.Kept(), "WebP");
    const TStoredSpan Rows = Grid.StoredRows();
    const TStoredSpan Columns = Grid.StoredColumns();
    // The kept part of the frame, in the frame's own pixels, and what libwebp decodes of it.
    const TRectangle Kept { std::max(Columns.First, File.FrameLeft) - File.FrameLeft,
        std::max(Rows.First, File.FrameTop) - File.FrameTop,
        std::min(Columns.End, File.FrameLeft + File.FrameWidth) - File.FrameLeft,
        std::min(Rows.End, File.FrameTop + File.FrameHeight) - File.FrameTop };
    // Nothing of the frame is kept, so the grid is finished without decoding or adding a row.
    if (Grid.Kept().Width == 0 || Grid.Kept().Height == 0 || Kept.Width() <= 0
        || Kept.Height() <= 0)
        return Grid.Finish();
    // Left and top are rounded down to even because libwebp does so itself; an odd start would
    // shift its pixels against the indexes used below. A kept left of 101 becomes 99, then 98; a
    // kept left of 1 becomes 0. The right and bottom margins stop at the frame's edge.
    const TRectangle Crop { std::max<std::int64_t>(0, Kept.Left - Margin) & ~std::int64_t { 1 },
        std::max<std::int64_t>(0, Kept.Top - Margin) & ~std::int64_t { 1 },
        std::min(File.FrameWidth, Kept.Right + Margin),
        std::min(File.FrameHeight, Kept.Bottom + Margin) };
    // Checked on the rectangle with its margins and before Decode allocates 3 bytes for each of
    // its pixels.
    if (Crop.Width() * Crop.Height() > MaxWebpDecodedPixels)
        Fail(SInvalidBitmap,
            "decoding " + Str(static_cast<std::uint64_t>(Crop.Width())) + " x "
                + Str(static_cast<std::uint64_t>(Crop.Height()))
                + " pixels of a WebP picture is over the cap of " + Str(MaxWebpDecodedPixels));
    const std::vector<std::uint8_t> Rgb = Decode(Source, *File.Image, Crop);

    const auto Width = static_cast<std::size_t>(Columns.End - Columns.First);
    // One row of the kept canvas columns, used again for each Y. The loop writes the same columns
    // every time, so those outside the frame stay 0.
    std::vector<std::uint8_t> Row(Width, 0);
    const auto Stride = static_cast<std::size_t>(Crop.Width()) * 3;
    for (std::int64_t Y = Kept.Top; Y < Kept.Bottom; ++Y) {
        const std::uint8_t* Source8 = Rgb.data() + static_cast<std::size_t>(Y - Crop.Top) * Stride;
        for (std::int64_t X = Kept.Left; X < Kept.Right; ++X) {
            const std::uint8_t* P = Source8 + static_cast<std::size_t>(X - Crop.Left) * 3;
            // From frame column to canvas column to place in the row: with the frame at 10 and the
            // window from 4, frame column 0 goes to Row[6].
            Row[static_cast<std::size_t>(X + File.FrameLeft - Columns.First)]
                = GreyFromRgb(P[0], P[1], P[2]);
        }
        // The grid counts rows on the canvas, so the frame's top is added back. Kept rows above or
        // below the frame are not added.
        Grid.AddBytes(Y + File.FrameTop, Row);
    }
    return Grid.Finish();
}
