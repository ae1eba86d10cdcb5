// The view source's reading in the background: every view it hands over, from the kept heights
// or from the file, is byte for byte what the file's own reader gives for that window; a
// superseded request is never handed over; a failing read is raised from Take.
#include "ViewSource.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "MakeBmp.h"
#include "MakePicture.h"
#include "ScratchDir.h"
#include "View.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <jpeglib.h>
#include <optional>
#include <sstream>
#include <thread>
#include <tiffio.h>
#include <vector>
#include <webp/encode.h>

namespace {

std::string Text(const TView& View)
{
    std::ostringstream Out;
    Out << "1:" << View.Zoom << " at " << View.X << ", " << View.Y;
    return Out.str();
}

// A value that differs from pixel to pixel and from row to row, with no period a block divides.
std::uint8_t Wave(std::size_t X, std::size_t Y, std::size_t Channel)
{
    return static_cast<std::uint8_t>((X * 7 + Y * 13 + (X * Y >> 5) + Channel * 71) & 0xFF);
}

constexpr std::uint32_t Width = 1103;
constexpr std::uint32_t Height = 917;

TBytes Scanlines(std::size_t Channels, std::size_t BytesPerSample, bool Interlaced)
{
    TBytes Out;
    const auto Row = [&](std::size_t Y, std::size_t FirstX, std::size_t StepX) {
        Out.push_back(0);
        for (std::size_t X = FirstX; X < Width; X += StepX)
            for (std::size_t C = 0; C < Channels; ++C)
                for (std::size_t B = 0; B < BytesPerSample; ++B)
                    Out.push_back(Wave(X, Y, C + B * 3));
    };
    if (!Interlaced) {
        for (std::size_t Y = 0; Y < Height; ++Y)
            Row(Y, 0, 1);
        return Out;
    }
    const std::size_t Passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 },
        { 2, 0, 4, 4 }, { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    for (const auto& Pass : Passes)
        if (Pass[0] < Width)
            for (std::size_t Y = Pass[1]; Y < Height; Y += Pass[3])
                Row(Y, Pass[0], Pass[2]);
    return Out;
}

TBytes Png(std::uint8_t ColourType, std::uint8_t Depth, bool Interlaced = false)
{
    TPngLayout Layout;
    Layout.Width = Width;
    Layout.Height = Height;
    Layout.Depth = Depth;
    Layout.ColourType = ColourType;
    Layout.Interlace = Interlaced ? 1 : 0;
    Layout.Scanlines = Scanlines(ColourType == 2 ? 3 : 1, Depth / 8, Interlaced);
    if (ColourType == 3) // A short table of false colours: the bytes past it are black.
        for (std::uint32_t Entry = 0; Entry < 200; ++Entry)
            Layout.Palette.push_back((Entry * 0x3F1D27) & 0xFFFFFF);
    return MakePng(Layout);
}

TBytes Pnm(char Kind)
{
    const std::size_t Channels = Kind == '6' ? 3 : 1;
    TBytes Samples;
    for (std::size_t Y = 0; Y < Height; ++Y)
        for (std::size_t X = 0; X < Width; ++X)
            for (std::size_t C = 0; C < Channels; ++C)
                Samples.push_back(Wave(X, Y, C));
    return MakePnm(std::string("P") + Kind + "\n" + std::to_string(Width) + " "
            + std::to_string(Height) + "\n255\n",
        Samples);
}

TBytes Bmp(bool FalseColours)
{
    std::vector<TBytes> Rows(Height, TBytes(Width));
    for (std::size_t Y = 0; Y < Height; ++Y)
        for (std::size_t X = 0; X < Width; ++X)
            Rows[Y][X] = Wave(X, Y, 0);
    std::vector<std::uint32_t> Table = GreyRamp();
    if (FalseColours)
        for (std::uint32_t Entry = 0; Entry < Table.size(); ++Entry)
            Table[Entry] = (Entry * 0x2B1F0D) & 0xFFFFFF;
    return MakeBmp(static_cast<int>(Width), static_cast<int>(Height), Table, Rows);
}

TBytes Jpeg(bool Progressive)
{
    jpeg_compress_struct Info {};
    jpeg_error_mgr Errors {};
    Info.err = jpeg_std_error(&Errors);
    jpeg_create_compress(&Info);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&Info, &Buffer, &Size);
    Info.image_width = Width;
    Info.image_height = Height;
    Info.input_components = 3;
    Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Info);
    jpeg_set_quality(&Info, 90, TRUE);
    if (Progressive)
        jpeg_simple_progression(&Info);
    jpeg_start_compress(&Info, TRUE);
    std::vector<unsigned char> Row(Width * 3);
    while (Info.next_scanline < Height) {
        for (std::size_t X = 0; X < Width; ++X)
            for (std::size_t C = 0; C < 3; ++C)
                Row[X * 3 + C] = Wave(X, Info.next_scanline, C);
        JSAMPROW Rows[1] = { Row.data() };
        jpeg_write_scanlines(&Info, Rows, 1);
    }
    jpeg_finish_compress(&Info);
    jpeg_destroy_compress(&Info);
    TBytes File(Buffer, Buffer + Size);
    std::free(Buffer);
    return File;
}

// A grey TIFF of 8 or 16 bits in strips, written by libtiff into a file of the given name.
TBytes Tiff(int Bits)
{
    const std::string Name = "made.tif";
    TIFF* Out = TIFFOpen(Name.c_str(), "w");
    TIFFSetField(Out, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(Out, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(Out, TIFFTAG_BITSPERSAMPLE, Bits);
    TIFFSetField(Out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(Out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(Out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(Out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(Out, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> Row(Width * static_cast<std::size_t>(Bits / 8));
    for (std::uint32_t Y = 0; Y < Height; ++Y) {
        for (std::size_t X = 0; X < Row.size(); ++X)
            Row[X] = Wave(X, Y, 0);
        TIFFWriteScanline(Out, Row.data(), Y, 0);
    }
    TIFFClose(Out);
    std::FILE* In = std::fopen(Name.c_str(), "rb");
    TBytes File;
    for (int Byte = std::fgetc(In); Byte != EOF; Byte = std::fgetc(In))
        File.push_back(static_cast<std::uint8_t>(Byte));
    std::fclose(In);
    std::remove(Name.c_str());
    return File;
}

TBytes LosslessWebp()
{
    std::vector<std::uint8_t> Rgb(std::size_t { Width } * Height * 3);
    for (std::size_t Y = 0; Y < Height; ++Y)
        for (std::size_t X = 0; X < Width; ++X)
            for (std::size_t C = 0; C < 3; ++C)
                Rgb[(Y * Width + X) * 3 + C] = Wave(X, Y, C);
    std::uint8_t* Encoded = nullptr;
    const std::size_t Size = WebPEncodeLosslessRGB(Rgb.data(), static_cast<int>(Width),
        static_cast<int>(Height), static_cast<int>(Width * 3), &Encoded);
    TBytes File(Encoded, Encoded + Size);
    WebPFree(Encoded);
    return File;
}

// Takes once a frame until a view is handed over; a read that never ends fails the test after a
// minute, far beyond any read here.
std::optional<TPicture> Await(TViewSource& Source)
{
    for (int Frame = 0; Frame < 60 * 100; ++Frame) {
        if (std::optional<TPicture> Picture = Source.Take())
            return Picture;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// The failure the request ends in, raised from Take; none when a view comes instead, or nothing
// within a minute.
template <typename TFailure>
std::optional<TFailure> AwaitFailure(TViewSource& Source)
{
    try {
        for (int Frame = 0; Frame < 60 * 100 && !Source.Take(); ++Frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const TFailure& Failure) {
        return Failure;
    }
    return std::nullopt;
}

void AwaitKept(const TViewSource& Source)
{
    for (int Frame = 0; Frame < 60 * 100 && !Source.Cached(); ++Frame)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ExpectSame(const TPicture& Got, const TPicture& Wanted, const std::string& Where)
{
    EXPECT_EQ(Got.Width, Wanted.Width) << Where;
    EXPECT_EQ(Got.Height, Wanted.Height) << Where;
    EXPECT_EQ(Got.FullWidth, Wanted.FullWidth) << Where;
    EXPECT_EQ(Got.FullHeight, Wanted.FullHeight) << Where;
    EXPECT_TRUE(Got.Colours == Wanted.Colours) << Where;
    EXPECT_EQ(Got.FlatSample, Wanted.FlatSample) << Where;
    EXPECT_EQ(Got.Stretched, Wanted.Stretched) << Where;
    ASSERT_EQ(Got.Pixels.size(), Wanted.Pixels.size()) << Where;
    std::size_t Differ = 0;
    for (std::size_t Byte = 0; Byte < Got.Pixels.size(); ++Byte)
        Differ += Got.Pixels[Byte] != Wanted.Pixels[Byte];
    EXPECT_EQ(Differ, 0U) << Where << ": bytes that differ";
}

TPicture Direct(const std::string& File, const TView& View)
{
    return ReadPictureFile(File, { 500, 500, View.X, View.Y, static_cast<int>(View.Zoom) }).Picture;
}

// Every view the background hands over, before and after the picture's heights are kept.
TViewReading InTheBackground(std::int64_t CacheBytes = TViewReading {}.CacheBytes)
{
    return { 0, CacheBytes };
}

} // namespace

TEST(ViewSourceReading, EveryViewIsTheReadersOwnOnEveryKind)
{
    struct TKind {
        const char* Name;
        std::function<TBytes()> Make;
        bool Kept; // Deeper samples are always read from the file,
        bool Indexed = false; // through a restart index where their kind allows.
    };
    const TKind Kinds[] = {
        { "grey PNG", [] { return Png(0, 8); }, true },
        { "colour PNG", [] { return Png(2, 8); }, true },
        { "16-bit colour PNG", [] { return Png(2, 16); }, true },
        { "palette PNG, short table", [] { return Png(3, 8); }, true },
        { "interlaced grey PNG", [] { return Png(0, 8, true); }, true },
        { "16-bit grey PNG", [] { return Png(0, 16); }, false, true },
        { "interlaced 16-bit grey PNG", [] { return Png(0, 16, true); }, false },
        { "PGM", [] { return Pnm('5'); }, true },
        { "PPM", [] { return Pnm('6'); }, true },
        { "BMP, grey table", [] { return Bmp(false); }, true },
        { "BMP, false colours", [] { return Bmp(true); }, true },
        { "JPEG", [] { return Jpeg(false); }, true },
        { "progressive JPEG", [] { return Jpeg(true); }, true },
        { "TIFF", [] { return Tiff(8); }, true },
        { "16-bit TIFF", [] { return Tiff(16); }, false },
        { "lossless WebP", [] { return LosslessWebp(); }, true },
    };
    // Origins at both ends and between, zooms from 1 to the fit (3 for 1103 x 917, which no
    // side divides), blocks cut at the right and bottom edges.
    const TView Views[] = { { 1, 0, 0 }, { 1, 603, 417 }, { 1, 1, 399 }, { 2, 0, 0 },
        { 2, 103, 17 }, { 2, 1102, 916 }, { 3, 0, 0 }, { 3, 5, 2 }, { 2, 1, 1 }, { 1, 602, 0 } };
    for (const TKind& Kind : Kinds) {
        const TScratchDir Scratch;
        WriteFile("picture", Kind.Make());
        // From the file in the background, then from the kept heights or the index where the
        // picture has them.
        for (const bool Keeps : { false, true }) {
            const TViewReading Reading = Keeps ? InTheBackground() : TViewReading { 0, 0, 0 };
            TViewSource Source("picture", Reading);
            Source.SetSides(Width, Height, (Scratch.Path() / "picture").string());
            // The first view asked for has the picture kept, where it is kept at all.
            Source.Request(Views[0]);
            ASSERT_TRUE(Await(Source).has_value()) << Kind.Name;
            if (Keeps && Kind.Kept)
                AwaitKept(Source);
            EXPECT_EQ(Source.Cached(), Keeps && Kind.Kept) << Kind.Name;
            EXPECT_EQ(Source.Indexed(), Keeps && Kind.Indexed) << Kind.Name;
            for (const TView& View : Views) {
                const std::string Where = std::string(Kind.Name) + ", " + Text(View)
                    + (Source.Cached()         ? ", kept"
                            : Source.Indexed() ? ", indexed"
                                               : ", from the file");
                Source.Request(View);
                const std::optional<TPicture> Got = Await(Source);
                ASSERT_TRUE(Got.has_value()) << Where;
                EXPECT_EQ(Text(Source.TakenView()), Text(View)) << Where;
                ExpectSame(*Got, Direct("picture", View), Where);
            }
        }
    }
}

TEST(ViewSourceReading, ASupersededRequestIsNeverHandedOver)
{
    const TScratchDir Scratch;
    WriteFile("picture", Png(0, 16));
    for (const std::int64_t CacheBytes : { std::int64_t { 0 }, TViewReading {}.CacheBytes }) {
        TViewSource Source("picture", InTheBackground(CacheBytes));
        Source.SetSides(Width, Height, "picture");
        for (int Round = 0; Round < 5; ++Round) {
            Source.Request({ 3, 0, 0 });
            Source.Request({ 1, 600, 400 });
            Source.Request({ 2, 7, Round });
            const std::optional<TPicture> Got = Await(Source);
            ASSERT_TRUE(Got.has_value());
            EXPECT_EQ(Text(Source.TakenView()), Text({ 2, 7, Round }));
            ExpectSame(*Got, Direct("picture", { 2, 7, Round }), "the newest");
            // Nothing older comes after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(Source.Take().has_value());
        }
    }
}

TEST(ViewSourceReading, AViewSeenBeforeIsReadAgainOnceTheFileChanges)
{
    // Views of deeper samples are remembered, through the index or from the file.
    const struct {
        const char* Name;
        TBytes Picture;
    } Kinds[]
        = { { "16-bit grey PNG", Png(0, 16) }, { "interlaced 16-bit grey PNG", Png(0, 16, true) } };
    for (const auto& Kind : Kinds) {
        const TScratchDir Scratch;
        WriteFile("picture", Kind.Picture);
        TViewSource Source("picture", InTheBackground());
        Source.SetSides(Width, Height, "picture");
        const TView Seen = { 1, 200, 100 };
        for (const TView& View : { Seen, TView { 2, 0, 0 }, Seen }) {
            Source.Request(View);
            const std::optional<TPicture> Got = Await(Source);
            ASSERT_TRUE(Got.has_value()) << Kind.Name;
            ExpectSame(*Got, Direct("picture", View), Kind.Name);
        }
        // Another picture of the same sides in its place: the view seen is the new file's.
        WriteFile("next", Tiff(16));
        std::rename("next", "picture");
        Source.Request(Seen);
        const std::optional<TPicture> Got = Await(Source);
        ASSERT_TRUE(Got.has_value()) << Kind.Name;
        const TPicture Now = Direct("picture", Seen);
        ExpectSame(*Got, Now, std::string(Kind.Name) + ", rewritten");
        EXPECT_FALSE(Source.Indexed()) << Kind.Name;
    }
}

TEST(ViewSourceReading, AFailingReadIsRaisedFromTakeAndTheTakenViewStays)
{
    const TScratchDir Scratch;
    const std::string Path = (Scratch.Path() / "picture").string();
    WriteFile("picture", Bmp(false));
    TViewSource Source("picture", InTheBackground());
    Source.SetSides(Width, Height, Path);
    EXPECT_FALSE(Source.Cached()); // Nothing is kept before a view is asked for.
    Source.Request({ 2, 10, 10 });
    ASSERT_TRUE(Await(Source).has_value());
    EXPECT_TRUE(Source.Cached());

    // Rewritten, the kept heights are no longer the file's: the next view is read from the file.
    WriteFile("next", Png(0, 8));
    std::rename("next", "picture");
    Source.Request({ 2, 11, 10 });
    std::optional<TPicture> Got = Await(Source);
    ASSERT_TRUE(Got.has_value());
    ExpectSame(*Got, Direct("picture", { 2, 11, 10 }), "the new file");

    WriteFile("next", TBytes { 'B', 'M', 0 });
    std::rename("next", "picture");
    Source.Request({ 1, 0, 0 });
    const std::optional<EBitmapError> Broken = AwaitFailure<EBitmapError>(Source);
    ASSERT_TRUE(Broken.has_value()) << "a broken file gave a view";
    EXPECT_EQ(Broken->Subject(), Path);
    EXPECT_FALSE(Source.Take().has_value()); // Raised once.
    EXPECT_EQ(Text(Source.TakenView()), Text({ 2, 11, 10 }));

    std::remove("picture");
    Source.Request({ 1, 0, 0 });
    const std::optional<EFOpenError> Missing = AwaitFailure<EFOpenError>(Source);
    ASSERT_TRUE(Missing.has_value()) << "a missing file gave a view";
    EXPECT_STREQ(Missing->what(), "Cannot open file picture");
    EXPECT_EQ(Missing->Subject(), Path);
}
