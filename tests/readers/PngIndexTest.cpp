// The PNG restart index: a window read through it, from the place nearest above its first row, is
// byte for byte what libpng's reader gives for that window, whatever the filters, the deflate
// blocks and chunks, the orientation or the window; a file that is not exactly right gets no index.
#include "PngIndex.h"
#include "Exceptions.h"
#include "MakePicture.h"
#include "PngReader.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TWriting {
    const char* Name;
    std::uint32_t Width;
    std::uint32_t Height;
    int ColourType; // grey or grey with alpha
    int Filters; // PNG_FILTER_...
    int Level; // zlib's level: 0 stores, 9 packs tightest
    int MemoryLevel; // zlib's: 1 ends a deflate block every few hundred symbols
    int Orientation; // 0: no eXIf
    bool Flat = false; // every sample one value
    int Depth = 16;
    bool Interlaced = false;
};

void Append(png_structp Png, png_bytep Data, png_size_t Length)
{
    auto* Out = static_cast<TBytes*>(png_get_io_ptr(Png));
    Out->insert(Out->end(), Data, Data + Length);
}

void Flush(png_structp)
{
}

// An EXIF block, little-endian, whose one entry is the orientation.
TBytes ExifOf(int Orientation)
{
    return { 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
        static_cast<std::uint8_t>(Orientation), 0, 0, 0, 0, 0, 0, 0 };
}

// A terrain-like surface with noise, so that every filter finds work and no period lines up with
// a block, a row or a deflate block.
std::uint16_t Sample(std::uint32_t X, std::uint32_t Y)
{
    const std::uint32_t Noise = (X * 2654435761u ^ Y * 40503u) >> 24;
    return static_cast<std::uint16_t>(X * 37 + Y * 91 + (X * Y) / 7 + Noise * 13);
}

TBytes Write(const TWriting& How)
{
    TBytes Out;
    png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop Info = png_create_info_struct(Png);
    if (setjmp(png_jmpbuf(Png))) {
        png_destroy_write_struct(&Png, &Info);
        ADD_FAILURE() << How.Name << ": libpng could not write it";
        return {};
    }
    png_set_write_fn(Png, &Out, Append, Flush);
    png_set_IHDR(Png, Info, How.Width, How.Height, How.Depth, How.ColourType,
        How.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(Png, PNG_FILTER_TYPE_BASE, How.Filters);
    png_set_compression_level(Png, How.Level);
    png_set_compression_mem_level(Png, How.MemoryLevel);
    // Small chunks: the compressed data runs on across many of them.
    png_set_compression_buffer_size(Png, 8192);
    TBytes Exif = How.Orientation != 0 ? ExifOf(How.Orientation) : TBytes {};
    if (!Exif.empty())
        png_set_eXIf_1(Png, Info, static_cast<png_uint_32>(Exif.size()), Exif.data());
    png_write_info(Png, Info);
    const std::size_t Channels = How.ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const std::size_t SampleBytes = static_cast<std::size_t>(How.Depth) / 8;
    std::vector<png_byte> Row(How.Width * Channels * SampleBytes);
    const int Passes = How.Interlaced ? png_set_interlace_handling(Png) : 1;
    for (int Pass = 0; Pass < Passes; ++Pass)
        for (std::uint32_t Y = 0; Y < How.Height; ++Y) {
            for (std::uint32_t X = 0; X < How.Width; ++X) {
                const std::uint16_t Value = How.Flat ? 1234 : Sample(X, Y);
                png_byte* Pixel = Row.data() + X * Channels * SampleBytes;
                if (SampleBytes == 2) {
                    Pixel[0] = static_cast<png_byte>(Value >> 8);
                    Pixel[1] = static_cast<png_byte>(Value);
                } else {
                    Pixel[0] = static_cast<png_byte>(Value);
                }
                if (Channels == 2) // An alpha that must be ignored.
                    std::memset(Pixel + SampleBytes, static_cast<int>(X * 5 + Y), SampleBytes);
            }
            png_write_row(Png, Row.data());
        }
    png_write_end(Png, Info);
    png_destroy_write_struct(&Png, &Info);
    return Out;
}

// Room for about Places places of a picture of this width.
std::uint64_t RoomFor(std::uint64_t Places, std::uint32_t Width, int ColourType)
{
    const std::uint64_t RowBytes = Width * (ColourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 4u : 2u);
    return Places * (32768 + RowBytes + sizeof(TPngIndex::TPoint)) + (1 << 16);
}

void ExpectSame(const TPicture& Got, const TPicture& Wanted, const std::string& Where)
{
    EXPECT_EQ(Got.Width, Wanted.Width) << Where;
    EXPECT_EQ(Got.Height, Wanted.Height) << Where;
    EXPECT_EQ(Got.FullWidth, Wanted.FullWidth) << Where;
    EXPECT_EQ(Got.FullHeight, Wanted.FullHeight) << Where;
    EXPECT_EQ(Got.FlatSample, Wanted.FlatSample) << Where;
    EXPECT_EQ(Got.Stretched, Wanted.Stretched) << Where;
    EXPECT_TRUE(Got.Colours == Wanted.Colours) << Where;
    ASSERT_EQ(Got.Pixels.size(), Wanted.Pixels.size()) << Where;
    std::size_t Differ = 0;
    for (std::size_t Byte = 0; Byte < Got.Pixels.size(); ++Byte)
        Differ += Got.Pixels[Byte] != Wanted.Pixels[Byte];
    EXPECT_EQ(Differ, 0U) << Where << ": bytes that differ";
}

} // namespace

TEST(PngIndex, EveryWindowIsWhatLibpngGives)
{
    const TWriting Writings[] = {
        { "grey, every filter, small deflate blocks", 613, 701, PNG_COLOR_TYPE_GRAY,
            PNG_ALL_FILTERS, 6, 1, 0 },
        { "grey with alpha, Paeth", 257, 530, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_FILTER_PAETH, 9, 2,
            0 },
        { "grey, average, turned a quarter", 400, 903, PNG_COLOR_TYPE_GRAY, PNG_FILTER_AVG, 6, 1,
            6 },
        { "grey, sub and up, mirrored", 1100, 520, PNG_COLOR_TYPE_GRAY,
            PNG_FILTER_SUB | PNG_FILTER_UP, 3, 1, 4 },
        { "grey, stored blocks", 700, 650, PNG_COLOR_TYPE_GRAY, PNG_FILTER_NONE, 0, 8, 0 },
        { "grey, one value", 600, 800, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 1, 0, true },
    };
    for (const TWriting& How : Writings) {
        const TBytes File = Write(How);
        const TSpanSource Source(File);
        // Two windows read in the indexing pass itself.
        const std::vector<TPictureWindow> Also = { { 500, 500, 0, 0, 3 }, { 200, 300, 9, 33, 1 } };
        std::vector<TPicture> AlsoRead;
        const std::optional<TPngIndex> Index
            = TPngIndex::Make(Source, RoomFor(40, How.Width, How.ColourType), Also, &AlsoRead);
        ASSERT_TRUE(Index.has_value()) << How.Name;
        ASSERT_EQ(AlsoRead.size(), Also.size()) << How.Name;
        for (std::size_t Window = 0; Window < Also.size(); ++Window)
            ExpectSame(AlsoRead[Window], ReadPng(Source, Also[Window]),
                std::string(How.Name) + ", read while indexed");
        // Enough places that most windows start from one that is not the first.
        EXPECT_GT(Index->Places(), 10U) << How.Name;
        EXPECT_LE(Index->Bytes(), RoomFor(40, How.Width, How.ColourType)) << How.Name;
        const std::int64_t Wide = How.Orientation >= 5 ? How.Height : How.Width;
        const std::int64_t High = How.Orientation >= 5 ? How.Width : How.Height;
        const TPictureWindow Windows[] = {
            { 500, 500, 0, 0, 1 },
            { 500, 500, Wide / 3, High / 2, 1 },
            { 500, 500, 7, High - 3, 1 },
            { 500, 500, Wide - 1, 0, 1 },
            { 120, 37, 11, High / 4 + 1, 1 },
            { 500, 500, 3, 5, 2 },
            { 500, 500, 0, 0, 3 },
            { 500, 500, Wide, High, 1 },
            { 1, 1, Wide / 2, High / 2, 1 },
        };
        for (const TPictureWindow& Window : Windows) {
            const std::string Where = std::string(How.Name) + ", " + std::to_string(Window.Width)
                + " x " + std::to_string(Window.Height) + " at " + std::to_string(Window.Left)
                + ", " + std::to_string(Window.Top) + " 1:" + std::to_string(Window.Zoom);
            ExpectSame(Index->Read(Source, Window), ReadPng(Source, Window), Where);
        }
    }
}

TEST(PngIndex, NoIndexForAFileNotExactlyRight)
{
    const TWriting Plain = { "plain", 300, 400, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 1, 0 };
    const TBytes Good = Write(Plain);
    // The last IDAT chunk: the index reads every CRC, as libpng does once it gets there.
    std::size_t LastData = 0;
    for (std::size_t At = 8; At + 8 <= Good.size();) {
        const std::uint32_t Length = static_cast<std::uint32_t>(Good[At]) << 24
            | static_cast<std::uint32_t>(Good[At + 1]) << 16
            | static_cast<std::uint32_t>(Good[At + 2]) << 8 | Good[At + 3];
        if (std::memcmp(&Good[At + 4], "IDAT", 4) == 0)
            LastData = At + 8;
        At += 12 + Length;
    }
    ASSERT_GT(LastData, 0U);
    TBytes BadCrc = Good;
    BadCrc[LastData] ^= 0x40;
    const TBytes Cut(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(LastData + 10));

    // A row whose filter byte is no filter, in a file whose every CRC is right.
    TPngLayout Layout;
    Layout.Width = 50;
    Layout.Height = 60;
    Layout.Depth = 16;
    for (std::uint32_t Y = 0; Y < Layout.Height; ++Y) {
        Layout.Scanlines.push_back(Y == 41 ? 7 : 0);
        for (std::uint32_t X = 0; X < 2 * Layout.Width; ++X)
            Layout.Scanlines.push_back(static_cast<std::uint8_t>(X + Y));
    }

    const struct {
        const char* Name;
        TBytes File;
    } Cases[] = {
        { "8-bit grey, kept as heights instead",
            Write({ "8-bit", 300, 400, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 1, 0, false, 8 }) },
        { "interlaced",
            Write({ "interlaced", 300, 400, PNG_COLOR_TYPE_GRAY, PNG_ALL_FILTERS, 6, 1, 0, false,
                16, true }) },
        { "a wrong CRC in the last chunk of data", BadCrc },
        { "cut inside the data", Cut },
        { "a filter that is none", MakePng(Layout) },
        { "not a PNG", TBytes { 'P', '5', '\n' } },
    };
    for (const auto& Case : Cases) {
        const TSpanSource Source(Case.File);
        EXPECT_FALSE(TPngIndex::Make(Source, 1 << 24).has_value()) << Case.Name;
    }
    // The good file is indexed, even in the least room: its start is always a place.
    const TSpanSource Source(Good);
    const std::optional<TPngIndex> Least = TPngIndex::Make(Source, 0);
    ASSERT_TRUE(Least.has_value());
    EXPECT_EQ(Least->Places(), 1U);
    ExpectSame(Least->Read(Source, { 500, 500, 0, 350, 1 }),
        ReadPng(Source, { 500, 500, 0, 350, 1 }), "from the start alone");
}
