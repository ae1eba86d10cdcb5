/*
 * Builds BMP files in memory and checks the picture ReadBmp makes of them, or the message and
 * reason it fails with. A test fills in a TBmpLayout, BuildBmp turns it into bytes, and the
 * helpers here split the resulting TPicture into rows and compare them and its colour table with
 * values worked out by hand or by a separate formula. Pictures stored as 8-bit indices are
 * expected back as indices with their own table, and the other depths as grey levels with a grey
 * ramp for a table. Further tests pass a window to keep, read through a source that records its
 * calls, or cut and patch good files. The last test takes whole reads as its reference, so it
 * leans on the earlier tests having shown that those are right.
 */
#include "BmpReader.h"
#include "Exceptions.h"
#include "MakeBmp.h"
#include "RecordingSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace {

// Written here from the formula rather than borrowed from the reader, so a slip in either shows.
std::uint8_t Grey(std::uint32_t Rgb)
{
    // Shifts bind tighter than the mask here, so this is (Rgb >> 16) & 0xFF, the red byte of a
    // 0xRRGGBB value.
    const std::uint32_t R = Rgb >> 16 & 0xFF;
    const std::uint32_t G = Rgb >> 8 & 0xFF;
    const std::uint32_t B = Rgb & 0xFF;
    // The weights add up to 1000, so a grey colour keeps its level and white stays 255; the 500
    // rounds to the nearest level. For 0x102030 the sum is 4784 + 18784 + 5472 + 500 = 29540,
    // which gives 29.
    return static_cast<std::uint8_t>((299 * R + 587 * G + 114 * B + 500) / 1000);
}

// An N-bit channel value widened to 0..255, in floating point so that it checks the reader's
// integer rounding instead of repeating it.
std::uint32_t Widen(std::uint32_t Value, int Bits)
{
    // ldexp gives the power of two as a double, so Bits may be 32, where a 32-bit shift would not
    // do. Five bits give a maximum of 31, and 16 of 31 then widens to 131.6, rounded to 132.
    const double Max = std::ldexp(1.0, Bits) - 1.0;
    return static_cast<std::uint32_t>(std::lround(Value * 255.0 / Max));
}

// The parts are not masked, so each must be at most 255 or it would spill into the channel above
// it. The palettes built with this stay in range, as in 200 - I * 11, which ends at 35 for I = 15.
std::uint32_t Rgb(std::uint32_t R, std::uint32_t G, std::uint32_t B)
{
    return R << 16 | G << 8 | B;
}

// What the reader says about Bytes: its message and reason, both "" when it read the picture.
struct TReadFailure {
    std::string Message;
    std::string Reason;
};

// An empty Message is the sign of a successful read, so callers compare it with "" to show that a
// file is good. Other exception types are not caught and fail the test through gtest. Keep is
// passed on as it is; left out, it asks for the whole picture.
TReadFailure FailureOf(const TBytes& Bytes, TPictureWindow Keep = {})
{
    try {
        (void)ReadBmp(Bytes, Keep);
        return {};
    } catch (const EBitmapError& Error) {
        return { Error.what(), Error.Reason() };
    }
}

// Checks the buffer's shape and fill bytes, then gives the pixels row by row, top row first.
std::vector<TBytes> RowsOf(const TPicture& Image)
{
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    EXPECT_EQ(Image.Pixels.size(), Image.Stride() * static_cast<std::size_t>(Image.Height));
    std::vector<TBytes> Rows;
    for (std::size_t Y = 0; Y < static_cast<std::size_t>(Image.Height); ++Y) {
        const auto Row = Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Y * Image.Stride());
        // The row's pixels end here and its fill bytes begin. A width of 5 has a stride of 8, so
        // three fill bytes follow and must be 0; a width that is a multiple of 4 has none and the
        // loop below does not run.
        const auto Fill = Row + Image.Width;
        Rows.emplace_back(Row, Fill);
        for (auto It = Fill; It != Row + static_cast<std::ptrdiff_t>(Image.Stride()); ++It)
            EXPECT_EQ(*It, 0) << "fill byte in row " << Y;
    }
    return Rows;
}

// Checks that entry V of the table is opaque grey V, which is what lets a pixel value be read
// directly as its grey level. The ASSERT stops at the first wrong entry instead of reporting up to
// 256 of them, but it leaves just this helper: the calling test goes on.
void ExpectGreyRamp(const TPicture& Image)
{
    for (std::uint32_t I = 0; I < 256; ++I)
        ASSERT_EQ(Image.Colours[I], 0xFF000000 | I * 0x010101) << "entry " << I;
}

// The colour table an 8-bit picture should come back with: Palette, then opaque black.
void ExpectColours(const TPicture& Image, const std::vector<std::uint32_t>& Palette)
{
    // Covers the entries past the palette as well: with four colours, entries 0 to 3 must be those
    // colours with the top byte set to 0xFF, and entries 4 to 255 must be 0xFF000000.
    for (std::size_t I = 0; I < 256; ++I) {
        const std::uint32_t Want = I < Palette.size() ? 0xFF000000 | Palette[I] : 0xFF000000;
        ASSERT_EQ(Image.Colours[I], Want) << "entry " << I;
    }
}

// Colours as 0xRRGGBB. The parts of an entry mostly differ, so a reader that swapped red and blue,
// or lost the place by a byte, would give other values.
const std::vector<std::uint32_t> FourColours { 0x102030, 0xA0B0C0, 0x0000FF, 0xFEDCBA };

TEST(BmpReader, RowStrideIsTheWidthRoundedUpToFourBytes)
{
    // Pairs of a width and its stride. They take in both sides of a multiple of 4 (500 stays 500,
    // 501 becomes 504), a width of 0, and the widest side the reader accepts, 65535, whose stride
    // is one more than 16 bits can hold.
    const std::vector<std::pair<int, std::size_t>> Cases { { 0, 0 }, { 1, 4 }, { 3, 4 }, { 4, 4 },
        { 5, 8 }, { 500, 500 }, { 501, 504 }, { 65535, 65536 } };
    for (const auto& [Width, Stride] : Cases)
        EXPECT_EQ(RowStride(Width), Stride) << Width;
}

TEST(BmpReader, ReadsEveryHeaderKind)
{
    // The same 3 x 2 picture is written behind each header size, so a field read at the wrong
    // place for one kind shows as a wrong size, table or pixel. SCOPED_TRACE puts the header size
    // into any failure message.
    for (std::uint32_t HeaderSize : { 12u, 40u, 52u, 56u, 64u, 108u, 124u }) {
        SCOPED_TRACE(HeaderSize);
        TBmpLayout Layout;
        Layout.HeaderSize = HeaderSize;
        Layout.Width = 3;
        Layout.Height = 2;
        Layout.ColoursUsed = 4; // The core header has no such field: its table ends at OffBits.
        Layout.Palette = FourColours;
        Layout.Pixels = PadRows({ { 2, 3, 0 }, { 1, 0, 2 } }); // Bottom row first.

        const TPicture Image = ReadBmp(BuildBmp(Layout));
        EXPECT_EQ(Image.Width, 3);
        EXPECT_EQ(Image.Height, 2);
        // The rows come back in the opposite order to the one they were stored in, since a
        // positive height means bottom row first and TPicture holds the top row first.
        EXPECT_EQ(RowsOf(Image), (std::vector<TBytes> { { 1, 0, 2 }, { 2, 3, 0 } }));
        ExpectColours(Image, FourColours);
    }
}

TEST(BmpReader, RowZeroIsTheTopRowWhicheverWayTheFileStoresThem)
{
    const std::vector<TBytes> Top8 { { 1, 2, 3 }, { 4, 5, 6 } };
    // 24-bit rows: BGR per pixel, so each row's greys are known from its colours.
    const std::vector<std::uint32_t> TopColour { 0xFF0000, 0x00FF00 };
    const std::vector<std::uint32_t> BottomColour { 0x0000FF, 0x808080 };
    // Lays colours out as a 24-bit file does, lowest byte first: 0xFF0000 becomes 00 00 FF. The
    // row has no fill bytes yet; PadRows adds them, taking these 6 bytes to 8.
    const auto Bgr = [](const std::vector<std::uint32_t>& Colours) {
        TBytes Row;
        for (std::uint32_t C : Colours)
            Row.insert(Row.end(),
                { static_cast<std::uint8_t>(C), static_cast<std::uint8_t>(C >> 8),
                    static_cast<std::uint8_t>(C >> 16) });
        return Row;
    };
    // The four greys are 76 and 150 above 29 and 128. They all differ, so swapped rows, swapped
    // pixels or swapped channels cannot pass.
    const std::vector<TBytes> Top24 { { Grey(TopColour[0]), Grey(TopColour[1]) },
        { Grey(BottomColour[0]), Grey(BottomColour[1]) } };

    for (const bool TopDown : { false, true }) {
        SCOPED_TRACE(TopDown ? "top-down" : "bottom-up");
        TBmpLayout Eight;
        Eight.Width = 3;
        // A negative height marks rows stored top first. The sign is about storage alone, so the
        // picture's own Height must be 2 either way, as the checks below ask.
        Eight.Height = TopDown ? -2 : 2;
        Eight.Palette = GreyRamp();
        // The stored order is turned round together with the sign of the height, so both files
        // describe the same picture and one expected value serves for both.
        Eight.Pixels = TopDown ? PadRows({ Top8[0], Top8[1] }) : PadRows({ Top8[1], Top8[0] });
        const TPicture Image8 = ReadBmp(BuildBmp(Eight));
        EXPECT_EQ(Image8.Height, 2);
        EXPECT_EQ(RowsOf(Image8), Top8);

        TBmpLayout TrueColour;
        TrueColour.BitCount = 24;
        TrueColour.Width = 2;
        TrueColour.Height = TopDown ? -2 : 2;
        TrueColour.Pixels = TopDown ? PadRows({ Bgr(TopColour), Bgr(BottomColour) })
                                    : PadRows({ Bgr(BottomColour), Bgr(TopColour) });
        const TPicture Image24 = ReadBmp(BuildBmp(TrueColour));
        EXPECT_EQ(Image24.Height, 2);
        EXPECT_EQ(RowsOf(Image24), Top24);
    }
}

TEST(BmpReader, CoreHeaderSidesAreUnsigned)
{
    // 0xFFFF is 65535 there: a wide picture, or a tall one stored bottom-up, never a top-down row.
    TBmpLayout Wide;
    Wide.HeaderSize = 12;
    Wide.Width = 0xFFFF;
    Wide.Palette = FourColours;
    // One row of 65535 pixels and a single fill byte. The mark goes into the last pixel, at 65534,
    // to show that the row is read to its full length.
    Wide.Pixels.assign(65536, 0);
    Wide.Pixels[65534] = 3;
    const TPicture WideImage = ReadBmp(BuildBmp(Wide));
    ASSERT_EQ(WideImage.Width, 65535);
    ASSERT_EQ(WideImage.Height, 1);
    EXPECT_EQ(WideImage.Pixels[65534], 3);

    // The copy keeps the 12-byte header and the palette, so just the sides and the pixels need
    // replacing.
    TBmpLayout Tall = Wide;
    Tall.Width = 1;
    Tall.Height = 0xFFFF;
    // A row is one pixel and three fill bytes, 4 bytes in all, and so row N begins at 4 * N in the
    // file and in the result alike.
    Tall.Pixels.assign(std::size_t { 4 } * 65535, 0);
    Tall.Pixels.front() = 1; // The first stored row: the bottom one.
    Tall.Pixels[4 * 65534] = 2;
    const TPicture TallImage = ReadBmp(BuildBmp(Tall));
    ASSERT_EQ(TallImage.Width, 1);
    ASSERT_EQ(TallImage.Height, 65535);
    // The marks must change places: the 2 from the last stored row is now at the top and the 1
    // from the first is at the bottom. Were 0xFFFF taken as -1, the picture would have one row
    // stored top-down and the height check above would fail.
    EXPECT_EQ(TallImage.Pixels.front(), 2);
    EXPECT_EQ(TallImage.Pixels[4 * 65534], 1);
}

TEST(BmpReader, EightBitPixelsAndColourTableAreKeptExactly)
{
    std::vector<std::uint32_t> Palette;
    std::vector<TBytes> Rows(16);
    for (std::uint32_t I = 0; I < 256; ++I) {
        // Multiplication and the shift come before the exclusive or, so entry 1 is 0x9E3779 ^ 8 =
        // 0x9E3771. The mask drops what lies above 24 bits, since ExpectColours compares with the
        // entry under an alpha of 0xFF.
        Palette.push_back((I * 0x9E3779u ^ I << 3) & 0xFFFFFF);
        // Sixteen indices go to each row, falling from 255 at the top left to 0 at the bottom
        // right. Each index therefore occurs once, and one that was changed on the way cannot
        // hide.
        Rows[I / 16].push_back(static_cast<std::uint8_t>(255 - I));
    }
    const TPicture Image = ReadBmp(MakeBmp(16, 16, Palette, Rows));
    EXPECT_EQ(RowsOf(Image), Rows);
    ExpectColours(Image, Palette);

    // A width that needs fill bytes, both in the file and in the result.
    const std::vector<TBytes> Narrow { { 9, 8, 7, 6, 5 }, { 0, 255, 128, 1, 2 } };
    const TPicture Padded = ReadBmp(MakeBmp(5, 2, FourColours, Narrow));
    EXPECT_EQ(Padded.Stride(), 8u);
    EXPECT_EQ(RowsOf(Padded), Narrow);
}

TEST(BmpReader, ColourTableStopsAtItsCountAndAtThePixels)
{
    std::vector<std::uint32_t> Many;
    // The three parts move differently with I, so a table that is shifted by an entry or stops too
    // early does not match.
    for (std::uint32_t I = 0; I < 256; ++I)
        Many.push_back(Rgb(I, 255 - I, I / 2));
    struct TCase {
        const char* Name;
        // The count the header claims, which may differ from the number of entries in Written.
        std::uint32_t ColoursUsed;
        std::vector<std::uint32_t> Written;
        // Set to give the file a pixel offset of the test's choosing; left empty, the offset is
        // BuildBmp's to work out.
        std::optional<std::uint32_t> OffBits;
        std::vector<std::uint32_t> Expected;
        std::uint8_t Pixel; // The first pixel byte, as read from where the pixels start.
    };
    // The file header's 14 bytes and the 40-byte info header come to 54, where the table begins.
    // Entries are 4 bytes, so entry N is at 54 + 4 * N.
    const std::uint32_t TableStart = 14 + 40;
    // Take the offset inside the table: 54 + 10 is byte 64. Entries 0 and 1 fill bytes 54 to 61,
    // entry 2 begins at 62 and its bytes run blue, green, red, so byte 64 is its red part. In the
    // case with room for 3 entries, going by the claimed 256 would take pixel bytes for colours.
    const std::vector<TCase> Cases {
        { "count as given", 2, { 0x112233, 0x445566 }, {}, { 0x112233, 0x445566 }, 77 },
        { "zero means all 256", 0, Many, {}, Many, 77 },
        { "more than 256 is 256", 300, Many, {}, Many, 77 },
        { "claims 256, offset leaves room for 3", 0, { 1, 2, 3 }, {}, { 1, 2, 3 }, 77 },
        // An offset that leaves room for no entry points into the headers or at the table: the
        // pixels are taken to follow the table, which keeps its entries.
        { "offset of 0", 4, FourColours, 0u, FourColours, 77 },
        { "offset at the file header's end", 4, FourColours, 14u, FourColours, 77 },
        { "offset inside the headers", 4, FourColours, 20u, FourColours, 77 },
        { "offset at the table", 4, FourColours, TableStart, FourColours, 77 },
        { "offset inside the table's first entry", 4, FourColours, TableStart + 3, FourColours,
            77 },
        // Two whole entries fit before the offset, and the pixels start at it, mid-entry:
        // the first pixel is the red byte of the third entry.
        { "offset inside the table", 4, FourColours, TableStart + 10,
            { FourColours[0], FourColours[1] }, static_cast<std::uint8_t>(FourColours[2] >> 16) },
        { "gap after the table is skipped", 2, { 0x010203, 0x040506 }, TableStart + 8 + 12,
            { 0x010203, 0x040506 }, 77 },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBmpLayout Layout;
        Layout.ColoursUsed = Case.ColoursUsed;
        Layout.Palette = Case.Written;
        Layout.OffBits = Case.OffBits;
        // One pixel and its three fill bytes. The 77 is beyond the short tables on purpose: an
        // index with no colour of its own must still come back unchanged.
        Layout.Pixels = { 77, 0, 0, 0 };
        const TPicture Image = ReadBmp(BuildBmp(Layout));
        EXPECT_EQ(RowsOf(Image), (std::vector<TBytes> { { Case.Pixel } }));
        ExpectColours(Image, Case.Expected);
    }
}

TEST(BmpReader, TrueColourSkipsAnyColourTable)
{
    // With 2 colours, 8 bytes of white lie between the header and the pixels. A reader that did
    // not step over them would return 255, not the 29 that 0x102030 gives.
    for (std::uint32_t ColoursUsed : { 0u, 2u }) {
        SCOPED_TRACE(ColoursUsed);
        TBmpLayout Layout;
        Layout.BitCount = 24;
        Layout.ColoursUsed = ColoursUsed;
        Layout.Palette.assign(ColoursUsed, 0xFFFFFF);
        Layout.Pixels = { 0x30, 0x20, 0x10, 0 };
        const TPicture Image = ReadBmp(BuildBmp(Layout));
        EXPECT_EQ(RowsOf(Image), (std::vector<TBytes> { { Grey(0x102030) } }));
        ExpectGreyRamp(Image);
    }
}

TEST(BmpReader, OtherDepthsBecomeGrey)
{
    std::vector<std::uint32_t> Sixteen;
    for (std::uint32_t I = 0; I < 16; ++I)
        Sixteen.push_back(Rgb(I * 16, 255 - I * 8, I * 3));
    const auto GreyAt = [](const std::vector<std::uint32_t>& Palette, std::size_t I) {
        return Grey(Palette.at(I));
    };
    const std::uint32_t Dark = 0x203040;
    const std::uint32_t Light = 0xF0E0D0;
    // Expected grey of a 5-5-5 pixel: widen each channel to 0..255 first and weigh them after.
    // Weighing the raw 5-bit values would round at a much coarser step.
    const auto Grey555 = [](std::uint32_t R, std::uint32_t G, std::uint32_t B) {
        return Grey(Rgb(Widen(R, 5), Widen(G, 5), Widen(B, 5)));
    };
    // Green has 6 bits here, so 31 is about half strength and widens to 125, while in 5-5-5 the
    // same 31 is full strength and widens to 255.
    const auto Grey565 = [](std::uint32_t R, std::uint32_t G, std::uint32_t B) {
        return Grey(Rgb(Widen(R, 5), Widen(G, 6), Widen(B, 5)));
    };
    // Takes the layout by value, so one base layout can be passed again and again with different
    // header sizes and is not changed by it. Compression 3 is what asks the reader to use the
    // masks.
    const auto Bitfields = [](TBmpLayout Layout, std::uint32_t HeaderSize) {
        Layout.HeaderSize = HeaderSize;
        Layout.Compression = 3;
        return Layout;
    };

    struct TCase {
        std::string Name;
        TBmpLayout Layout;
        std::vector<TBytes> Expected; // Top row first.
    };
    std::vector<TCase> Cases;
    {
        TBmpLayout L;
        L.BitCount = 1;
        L.Width = 10;
        L.Height = 2;
        L.Palette = { Dark, Light };
        // Bottom row 1010000001, top row 0111111110: most significant bit leftmost.
        L.Pixels = PadRows({ { 0b10100000, 0b01000000 }, { 0b01111111, 0b10000000 } });
        const std::uint8_t D = Grey(Dark);
        const std::uint8_t W = Grey(Light);
        Cases.push_back(
            { "1 bit", L, { { D, W, W, W, W, W, W, W, W, D }, { W, D, W, D, D, D, D, D, D, W } } });
        // The palette still writes both entries, so the second colour is in the file but outside
        // the count. The count decides: pixels with index 1 turn to grey 0 instead of the light
        // colour.
        L.ColoursUsed = 1; // Index 1 is now beyond the table.
        Cases.push_back({ "1 bit, short table", L,
            { { D, 0, 0, 0, 0, 0, 0, 0, 0, D }, { 0, D, 0, D, D, D, D, D, D, 0 } } });
    }
    {
        TBmpLayout L;
        L.BitCount = 4;
        L.Width = 5;
        L.Height = 1;
        L.Palette = Sixteen;
        // The high nibble is the left pixel, so the bytes give the indices 0, 15, 3, 7 and 10; the
        // last low nibble lies past the width of 5 and is ignored.
        L.Pixels = PadRows({ { 0x0F, 0x37, 0xA0 } });
        Cases.push_back({ "4 bits", L,
            { { GreyAt(Sixteen, 0), GreyAt(Sixteen, 15), GreyAt(Sixteen, 3), GreyAt(Sixteen, 7),
                GreyAt(Sixteen, 10) } } });
        // With four entries left, just the indices 0 and 3 have a colour; 15, 7 and 10 are beyond
        // the table and become 0.
        L.ColoursUsed = 4;
        L.Palette.resize(4);
        Cases.push_back(
            { "4 bits, short table", L, { { GreyAt(Sixteen, 0), 0, GreyAt(Sixteen, 3), 0, 0 } } });
    }
    {
        TBmpLayout L;
        L.BitCount = 16;
        L.Width = 4;
        L.Height = 1;
        // 0 RRRRR GGGGG BBBBB unless masks say otherwise; the top bit is ignored.
        const std::uint32_t A = 0x7C00, B = 0x83E0, C = 0x001F, D = 0b0'10000'01111'00001;
        for (std::uint32_t P : { A, B, C, D })
            Put16(L.Pixels, P);
        Cases.push_back({ "16 bits, 5-5-5 by default", L,
            { { Grey555(31, 0, 0), Grey555(0, 31, 0), Grey555(0, 0, 31), Grey555(16, 15, 1) } } });
        // Masks that the reader must ignore when the compression does not ask for them.
        TBmpLayout Ignored = L;
        // A 56-byte header has room for the masks, yet the compression is left as it was, so 5-5-5
        // must still hold. With the masks applied, 0x7C00 would read as red 15 and green 32
        // instead of red 31.
        Ignored.HeaderSize = 56;
        Ignored.Masks = { { 0xF800, 0x07E0, 0x001F } };
        Cases.push_back({ "16 bits, masks present but not asked for", Ignored,
            { { Grey555(31, 0, 0), Grey555(0, 31, 0), Grey555(0, 0, 31), Grey555(16, 15, 1) } } });

        // Put16 appends, so the 5-5-5 pixels have to go first or the new ones would land behind
        // them, outside the width of 4.
        L.Pixels.clear();
        L.Masks = { { 0xF800, 0x07E0, 0x001F } };
        // Full red, full green, then 1 in each channel, then red 16, green 31, blue 1. The last
        // two have bits at the channel borders, where a shift that is off by one shows.
        const std::uint32_t E = 0xF800, F = 0x07E0, G = 0x0821, H = 0b10000'011111'00001;
        for (std::uint32_t P : { E, F, G, H })
            Put16(L.Pixels, P);
        const std::vector<TBytes> Want565 { { Grey565(31, 0, 0), Grey565(0, 63, 0),
            Grey565(1, 1, 1), Grey565(16, 31, 1) } };
        // With the 40-byte header the masks follow it as 12 further bytes, and with the longer
        // ones they are part of the header. The pixels must come out the same from both places.
        for (std::uint32_t Size : { 40u, 52u, 108u, 124u })
            Cases.push_back(
                { "16 bits, 5-6-5, header " + std::to_string(Size), Bitfields(L, Size), Want565 });
    }
    {
        TBmpLayout L;
        L.BitCount = 24;
        L.Width = 3;
        L.Height = 1;
        L.Pixels = PadRows({ { 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x33, 0x99, 0xCC } });
        Cases.push_back({ "24 bits", L, { { Grey(0xFF0000), Grey(0x00FF00), Grey(0xCC9933) } } });
    }
    {
        TBmpLayout L;
        L.BitCount = 32;
        L.Width = 2;
        L.Height = 1;
        // The 0xAB in the fourth byte must have no effect on the first pixel's grey.
        L.Pixels = { 0x33, 0x99, 0xCC, 0xAB, 0xFF, 0x00, 0x00, 0x00 }; // B, G, R, unused.
        Cases.push_back({ "32 bits by default", L, { { Grey(0xCC9933), Grey(0x0000FF) } } });
        // An offset inside the headers: the pixels follow the masks, not the 40-byte header.
        TBmpLayout Early = Bitfields(L, 40);
        Early.Masks = { { 0xFF0000, 0x00FF00, 0x0000FF } };
        // The pixels really begin at 14 + 40 + 12 = 66. A fallback to byte 54, just behind the
        // header, would read the masks themselves as pixels.
        Early.OffBits = 20;
        Cases.push_back({ "32 bits, masks after the header, offset inside the headers", Early,
            { { Grey(0xCC9933), Grey(0x0000FF) } } });

        // A 10-bit red and green, a blue mask with a hole (0b1010: value bits 101, widened as
        // three bits), so the channel width is the mask's span, not its bit count.
        L.Masks = { { 0x3FF00000, 0x000FFC00, 0x0000000A } };
        L.Pixels.clear();
        // Red is full, green 0 and blue has both of its mask bits set. The blue mask spans bits 1
        // to 3, so the value is 101 in binary, 5 of 7, which widens to 182.
        Put32(L.Pixels, 0x3FF00000 | 0x0000000A);
        // Red 200 of 1023 widens to 50, green 513 of 1023 to 128, and the lone blue bit is 1 of 7,
        // or 36.
        Put32(L.Pixels, 200u << 20 | 513u << 10 | 0x2);
        const std::vector<TBytes> Want { { Grey(Rgb(255, 0, Widen(5, 3))),
            Grey(Rgb(Widen(200, 10), Widen(513, 10), Widen(1, 3))) } };
        Cases.push_back({ "32 bits, masks after a 40-byte header", Bitfields(L, 40), Want });
        Cases.push_back({ "32 bits, masks in a 124-byte header", Bitfields(L, 124), Want });

        // A full-width mask and an empty one.
        L.Masks = { { 0xFFFFFFFF, 0, 0x000000FF } };
        L.Pixels.clear();
        // Half of a 32-bit red: 0x80000000 lies just above the middle and widens to 128. The green
        // mask is empty and must give 0 without a division by its zero maximum, and the blue mask
        // finds no bits set.
        Put32(L.Pixels, 0x80000000);
        Put32(L.Pixels, 0xFFFFFFFF);
        Cases.push_back({ "32 bits, 32-bit and zero masks", Bitfields(L, 52),
            { { Grey(Rgb(Widen(0x80000000, 32), 0, 0)), Grey(Rgb(255, 0, 255)) } } });
    }

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TPicture Image = ReadBmp(BuildBmp(Case.Layout));
        EXPECT_EQ(RowsOf(Image), Case.Expected);
        ExpectGreyRamp(Image);
    }
}

// An RLE case: Expected holds colour indices top row first, -1 where nothing was painted.
struct TRleCase {
    const char* Name;
    // The sides are small so that each byte of Data can be followed by hand against Expected.
    int Width;
    int Height;
    TBytes Data;
    std::vector<std::vector<int>> Expected;
};

TBytes RleFile(std::uint16_t BitCount, int Width, int Height,
    const std::vector<std::uint32_t>& Palette, const TBytes& Data)
{
    TBmpLayout Layout;
    Layout.BitCount = BitCount;
    // Compression 1 is the 8-bit run-length kind and 2 the 4-bit one. Anything but 8 is taken as 4
    // bits, so callers pass 8 or 4. Height must be positive, as the reader refuses run-length data
    // stored top row first.
    Layout.Compression = BitCount == 8 ? 1 : 2;
    Layout.Width = Width;
    Layout.Height = Height;
    Layout.Palette = Palette;
    Layout.Pixels = Data;
    return BuildBmp(Layout);
}

TEST(BmpReader, Rle8KeepsIndicesThroughEveryEscape)
{
    // Data begins at the bottom left. A count and a value make a run; after a 0 byte, 0 ends the
    // line, 1 ends the bitmap, 2 moves by the next two bytes, and 3 or more copies that many
    // values, padded to an even length. In the delta case, 0 2 1 1 moves from column 0 of the
    // bottom row to column 1 of the top one, and 1 6 then paints one 6 there. The cases that leave
    // the last row have no end mark, so reading on would run out of data.
    const std::vector<TRleCase> Cases {
        { "runs and end of line", 3, 2, { 3, 5, 0, 0, 2, 7, 0, 1 }, { { 7, 7, -1 }, { 5, 5, 5 } } },
        { "run clipped at the row end, not wrapped", 3, 2, { 5, 9, 0, 0, 1, 4, 0, 1 },
            { { 4, -1, -1 }, { 9, 9, 9 } } },
        { "end of bitmap leaves the rest unpainted", 2, 2, { 1, 3, 0, 1 },
            { { -1, -1 }, { 3, -1 } } },
        { "delta right and up", 3, 2, { 0, 2, 1, 1, 1, 6, 0, 1 },
            { { -1, 6, -1 }, { -1, -1, -1 } } },
        { "delta past the row end drops the pixels", 3, 2, { 0, 2, 5, 0, 2, 8, 0, 0, 1, 1, 0, 1 },
            { { 1, -1, -1 }, { -1, -1, -1 } } },
        { "delta past the last row stops", 3, 2, { 1, 3, 0, 2, 0, 2 },
            { { -1, -1, -1 }, { 3, -1, -1 } } },
        { "end of line past the last row stops", 2, 1, { 1, 3, 0, 0 }, { { 3, -1 } } },
        { "absolute, odd length, padded", 4, 1, { 0, 3, 1, 2, 3, 0xEE, 0, 1 },
            { { 1, 2, 3, -1 } } },
        { "absolute, even length", 4, 1, { 0, 4, 1, 2, 3, 4, 0, 1 }, { { 1, 2, 3, 4 } } },
        { "absolute clipped, all its bytes consumed", 2, 2,
            { 0, 3, 1, 2, 3, 0xEE, 0, 0, 1, 9, 0, 1 }, { { 9, -1 }, { 1, 2 } } },
    };
    std::vector<std::uint32_t> Palette(10);
    // Ten entries cover the indices 0 to 9 that the cases paint. The added 0x000102 makes the
    // channels differ, and the 246 entries left must come back black.
    for (std::uint32_t I = 0; I < Palette.size(); ++I)
        Palette[I] = 0x111111 * I + 0x000102;
    for (const TRleCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TPicture Image = ReadBmp(RleFile(8, Case.Width, Case.Height, Palette, Case.Data));
        std::vector<TBytes> Want;
        for (const auto& Row : Case.Expected) {
            Want.emplace_back();
            // An unpainted pixel keeps index 0 in an 8-bit picture, so a -1 in the table of cases
            // is expected as 0.
            for (int Index : Row)
                Want.back().push_back(static_cast<std::uint8_t>(Index < 0 ? 0 : Index));
        }
        EXPECT_EQ(RowsOf(Image), Want);
        ExpectColours(Image, Palette);
    }
}

TEST(BmpReader, Rle4BecomesGreyThroughEveryEscape)
{
    // A run takes the two nibbles of its byte in turn, high one first: 5 0x1A gives 1, 10, 1, 10,
    // 1. An absolute run counts nibbles but is padded by bytes: 5 nibbles need 3 bytes, so the low
    // nibble of 0x5F is dropped and the 0xEE after it is padding. Counting either wrongly would
    // start the next command at the wrong byte.
    const std::vector<TRleCase> Cases {
        { "run alternates nibbles", 5, 1, { 5, 0x1A, 0, 1 }, { { 1, 10, 1, 10, 1 } } },
        { "runs and end of line", 3, 2, { 3, 0x12, 0, 0, 2, 0x34, 0, 1 },
            { { 3, 4, -1 }, { 1, 2, 1 } } },
        { "run clipped at the row end, not wrapped", 3, 2, { 7, 0x56, 0, 0, 1, 0x70, 0, 1 },
            { { 7, -1, -1 }, { 5, 6, 5 } } },
        { "delta right and up", 3, 2, { 0, 2, 2, 1, 1, 0x90, 0, 1 },
            { { -1, -1, 9 }, { -1, -1, -1 } } },
        { "delta past the last row stops", 2, 2, { 2, 0x12, 0, 2, 0, 5 },
            { { -1, -1 }, { 1, 2 } } },
        { "end of line past the last row stops", 2, 1, { 1, 0xF0, 0, 0 }, { { 15, -1 } } },
        // The run after it shows where the absolute bytes, padding included, end.
        { "absolute, 5 nibbles in 3 bytes, padded", 6, 1,
            { 0, 5, 0x12, 0x34, 0x5F, 0xEE, 1, 0x90, 0, 1 }, { { 1, 2, 3, 4, 5, 9 } } },
        { "absolute, 3 nibbles in 2 bytes", 3, 1, { 0, 3, 0xAB, 0xCF, 0, 1 }, { { 10, 11, 12 } } },
        { "absolute clipped, all its bytes consumed", 2, 2,
            { 0, 6, 0x12, 0x34, 0x56, 0xEE, 0, 0, 1, 0x80, 0, 1 }, { { 8, -1 }, { 1, 2 } } },
    };
    // Entry 0 is not black, so an unpainted pixel (grey 0) differs from a painted index 0.
    std::vector<std::uint32_t> Palette;
    for (std::uint32_t I = 0; I < 16; ++I)
        Palette.push_back(Rgb(40 + I * 13, 200 - I * 11, 7 * I));
    for (const TRleCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TPicture Image = ReadBmp(RleFile(4, Case.Width, Case.Height, Palette, Case.Data));
        std::vector<TBytes> Want;
        for (const auto& Row : Case.Expected) {
            Want.emplace_back();
            // Painted pixels go through the palette to grey and unpainted ones stay 0. Index 0 is
            // (40, 200, 0), grey 129, so the two cannot be mistaken for each other.
            for (int Index : Row)
                Want.back().push_back(
                    Index < 0 ? 0 : Grey(Palette[static_cast<std::size_t>(Index)]));
        }
        EXPECT_EQ(RowsOf(Image), Want);
        ExpectGreyRamp(Image);
    }
}

TEST(BmpReader, RleAtThePixelCapIsRead)
{
    // 16384 x 4096 is exactly 2^26 pixels; the data ends the bitmap at once.
    const TPicture Image = ReadBmp(RleFile(8, 16384, 4096, FourColours, { 0, 1 }));
    EXPECT_EQ(Image.Width, 16384);
    EXPECT_EQ(Image.Height, 4096);
    // The width is a multiple of 4, so there are no fill bytes and the buffer's size is exactly
    // the number of pixels.
    EXPECT_EQ(Image.Pixels.size(), std::size_t { 16384 } * 4096);
}

// A run-length picture of any size is read when a window is kept: the data is walked to its end
// and only the window painted. Kept whole, a picture over the cap still fails, since a few bytes
// would have it allocate up to 4 GiB.
TEST(BmpReader, BigRunLengthPicturesAreReadThroughTheirWindow)
{
    struct TCase {
        const char* Name;
        std::uint16_t BitCount;
        int Width;
        int Height;
    };
    const std::vector<TCase> Cases {
        { "8193 x 8192, one row over the cap", 8, 8193, 8192 },
        { "10000 x 7000", 8, 10000, 7000 },
        { "65535 x 65535", 8, 65535, 65535 },
        { "65535 x 65535, 4 bits", 4, 65535, 65535 },
    };
    // Grey entries, so that a 4-bit index I comes back as grey 17 I and an 8-bit one as I.
    std::vector<std::uint32_t> Palette;
    for (std::uint32_t I = 0; I < 16; ++I)
        Palette.push_back(I * 0x111111);
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const bool Nibbles = Case.BitCount == 4;
        // A 4-bit run alternates its two nibbles, so one colour throughout needs the index in
        // both: 5 becomes 0x55. For 8 bits the index is the value as it is.
        const auto Same = [Nibbles](std::uint8_t Index) {
            return static_cast<std::uint8_t>(Nibbles ? Index << 4 | Index : Index);
        };
        // A run in the bottom row, which is not kept; deltas up to the second row from the top
        // and 10 pixels right, a run of 7 there; on the top row an absolute run of 1, 2, 3 and
        // runs of 1 past the window's right side; the end of the bitmap.
        TBytes Data { 200, Same(5), 0, 0 };
        // The end of line above left the position one row up from the bottom, and Height - 3 more
        // rows lead to the second row from the top. A delta holds at most 255, so the way is
        // split: for 8192 rows, 8189 is 32 steps of 255 and one of 29.
        for (int Up = Case.Height - 3; Up > 0; Up -= 255)
            Data.insert(Data.end(), { 0, 2, 0, static_cast<std::uint8_t>(std::min(Up, 255)) });
        Data.insert(Data.end(), { 0, 2, 10, 0, 7, Same(2), 0, 0 });
        // Three values end differently in the two kinds: as nibbles they fill 2 bytes, already
        // even, while as 3 bytes they need one of padding.
        if (Nibbles)
            Data.insert(Data.end(), { 0, 3, 0x12, 0x30 });
        else
            Data.insert(Data.end(), { 0, 3, 1, 2, 3, 0 });
        // Together with the three absolute pixels these runs reach column 513, past the window's
        // 500, so the second is painted in part and the rest of it must be dropped.
        Data.insert(Data.end(), { 255, Same(1), 255, Same(1), 0, 1 });
        const TBytes File = RleFile(Case.BitCount, Case.Width, Case.Height, Palette, Data);

        const TPicture Image = ReadBmp(File, { 500, 500 });
        const std::uint8_t Scale = Nibbles ? 17 : 1;
        std::vector<TBytes> Want(500, TBytes(500, 0));
        // The top row shows 1, 2, 3 and then 1 to the window's edge. The 5s of the bottom row must
        // not appear, as that row is outside the window.
        for (std::size_t X = 0; X < 500; ++X)
            Want[0][X] = static_cast<std::uint8_t>(Scale * (X < 3 ? X + 1 : 1));
        for (std::size_t X = 10; X < 17; ++X)
            Want[1][X] = static_cast<std::uint8_t>(Scale * 2);
        EXPECT_EQ(RowsOf(Image), Want);

        // The same bytes with no window: here the size in the header alone must decide, before the
        // pixels are allocated.
        const TReadFailure Whole = FailureOf(File);
        EXPECT_EQ(Whole.Message, SInvalidBitmap);
        EXPECT_EQ(Whole.Reason,
            "run-length picture of " + std::to_string(Case.Width) + " x "
                + std::to_string(Case.Height) + " pixels, over the cap of 67108864");
        // A window over the cap fails too, and says which window it was.
        if (std::int64_t { Case.Width } * (Case.Height - 1) > std::int64_t { 1 } << 26) {
            // The window asks for 65535 columns, but the message must name the width after it is
            // cut to the picture's. The first case does not come here: 8193 x 8191 is 67108863
            // pixels, one below the cap. The test for that multiplies in 64 bits, since 65535 x
            // 65534 does not fit an int.
            const TReadFailure Tall = FailureOf(File, { 65535, Case.Height - 1 });
            EXPECT_EQ(Tall.Message, SInvalidBitmap);
            EXPECT_NE(Tall.Reason.find("over the cap of 67108864 kept at once, for the kept "
                          + std::to_string(Case.Width) + " x " + std::to_string(Case.Height - 1)),
                std::string::npos)
                << Tall.Reason;
        }
    }
}

// A cold file is read at the disk's pace only when its reads are known ahead and come in its
// order: the kept rows of a bottom-up file lie at its end, top row last.
TEST(BmpReader, KeptRowsAreReadInTheFilesOrderAndAnnouncedAhead)
{
    struct TCase {
        const char* Name;
        int Width;
        int Height;
        TPictureWindow Keep;
    };
    const std::vector<TCase> Cases {
        { "rows close together", 2000, 3000, { 500, 500 } },
        { "rows close together, top-down", 2000, -3000, { 500, 500 } },
        { "rows far apart", 40000, 520, { 500, 500 } },
        { "rows far apart, top-down", 40000, -520, { 500, 500 } },
        { "the whole of a big picture", 4000, 5000, {} },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBmpLayout Layout;
        Layout.Width = Case.Width;
        Layout.Height = Case.Height;
        Layout.Palette = GreyRamp();
        const std::size_t Rows = static_cast<std::size_t>(std::abs(Case.Height));
        const std::size_t Stride = RowStride(Case.Width);
        Layout.Pixels.resize(Stride * Rows);
        // Adding the row number keeps rows apart. At a stride of 40000, I * 7 alone moves by 192
        // modulo 256 from one row to the next and would repeat after four rows, so a wrong row
        // could look right.
        for (std::size_t I = 0; I < Layout.Pixels.size(); ++I)
            Layout.Pixels[I] = static_cast<std::uint8_t>(I * 7 + I / Stride);
        const TBytes File = BuildBmp(Layout);
        // The file header, the info header and 256 table entries of 4 bytes: the pixels begin at
        // byte 1078.
        const std::uint64_t PixelStart = 14 + 40 + 1024;

        const TRecordingSource Source(File);
        const TPicture Image = ReadBmp(Source, Case.Keep);
        // Reading through the source must give the same picture as reading the bytes directly.
        // EXPECT_TRUE on the comparison keeps a failure from printing up to 20 million pixels.
        EXPECT_TRUE(RowsOf(Image) == RowsOf(ReadBmp(File, Case.Keep)));

        const std::uint64_t KeptRows = static_cast<std::uint64_t>(Image.Height);
        const std::uint64_t KeptBytes = static_cast<std::uint64_t>(Image.Width);
        // Rows are counted here in file order. Of 3000 rows stored bottom-up, the top 500 are the
        // last, rows 2500 to 2999; stored top-down they are rows 0 to 499.
        const std::uint64_t FirstRow = Case.Height < 0 ? 0 : Rows - KeptRows;
        std::uint64_t NextRow = FirstRow;
        std::uint64_t Announced = 0; // Bytes announced, overlaps counted twice.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans;
        for (const TRecordingSource::TCall& Call : Source.Calls) {
            // The recording holds hints and real reads in one list, in the order they were made.
            // That order is what allows the check that a row was announced before it was read.
            if (Call.Hint) {
                // Only bytes of the kept rows are announced.
                EXPECT_GE(Call.Offset, PixelStart + FirstRow * Stride);
                EXPECT_LE(Call.Offset + Call.Length,
                    PixelStart + (FirstRow + KeptRows - 1) * Stride + KeptBytes);
                // Kept as start and end, with the end not included, so the bytes of a read are
                // covered when Start <= Offset and Offset + Length <= End.
                Spans.emplace_back(Call.Offset, Call.Offset + Call.Length);
                Announced += Call.Length;
                continue;
            }
            if (Call.Offset < PixelStart)
                continue; // The head.
            // Each read must be the next kept row and just its kept bytes, without the fill or the
            // columns outside the window. An ASSERT, because one row out of place would make the
            // later ones fail as well.
            ASSERT_EQ(Call.Offset, PixelStart + NextRow * Stride) << "in the file's order";
            ASSERT_EQ(Call.Length, KeptBytes);
            // A row counts as announced when a single earlier span covers it whole; two spans that
            // cover half each would not do.
            const bool Told = std::any_of(Spans.begin(), Spans.end(), [&](const auto& Span) {
                return Span.first <= Call.Offset && Call.Offset + Call.Length <= Span.second;
            });
            EXPECT_TRUE(Told) << "row " << NextRow << " read before it was announced";
            // The reads are announced a window ahead, never a whole big picture at once.
            std::uint64_t Ahead = 0;
            // Sums what has been announced but not yet read, leaving out spans that end before
            // this row and cutting the one the row is in. The big picture is 20000000 bytes, over
            // the limit of 16777216, so announcing it in one go would fail at its first row.
            for (const auto& [Start, End] : Spans)
                if (End > Call.Offset)
                    Ahead += End - std::max(Start, Call.Offset);
            EXPECT_LE(Ahead, std::uint64_t { 16 } << 20) << "row " << NextRow;
            ++NextRow;
        }
        // Without this, a reader that stopped early or made no reads through the source would
        // pass, since the loop checks just the calls it finds.
        EXPECT_EQ(NextRow, FirstRow + KeptRows);
        // Rows far apart are announced each alone, not with the gaps between them.
        if (Stride > 4 * KeptBytes + 65536) {
            EXPECT_EQ(Announced, KeptRows * KeptBytes);
        }
    }
}

// Every prefix of a good file fails with "Stream read error", except those that cut only the
// fill bytes of the last stored row, which the reader forgives.
TEST(BmpReader, EveryTruncationIsAReadError)
{
    struct TCase {
        const char* Name;
        TBytes Bytes;
        // How many bytes may be missing from the end before the read fails: the fill of the last
        // stored row. It is 1 for three 8-bit pixels and 2 where a row has 2 bytes of pixels.
        // Run-length data has 0, because its last bytes are the end mark.
        std::size_t ForgivenFill;
    };
    std::vector<TCase> Cases;
    Cases.push_back({ "8 bits", MakeBmp(3, 2, FourColours, { { 1, 2, 3 }, { 3, 2, 1 } }), 1 });
    {
        TBmpLayout L;
        L.HeaderSize = 12;
        L.BitCount = 4;
        L.Width = 3;
        L.Height = 2;
        L.Pixels = PadRows({ { 0x12, 0x30 }, { 0x45, 0x60 } });
        L.Palette.assign(16, 0x123456);
        Cases.push_back({ "4 bits, core header", BuildBmp(L), 2 });
    }
    {
        TBmpLayout L;
        L.BitCount = 16;
        L.Compression = 3;
        L.Masks = { { 0xF800, 0x07E0, 0x001F } };
        L.Width = 1;
        L.Height = 2;
        L.Pixels = PadRows({ { 0x12, 0x34 }, { 0x56, 0x78 } });
        Cases.push_back({ "16 bits, masks after the header", BuildBmp(L), 2 });
        // The same picture with the masks inside the header, so the cuts fall within a longer
        // header instead of within masks that follow it.
        L.HeaderSize = 124;
        Cases.push_back({ "16 bits, 124-byte header", BuildBmp(L), 2 });
    }
    Cases.push_back({ "RLE8",
        RleFile(8, 4, 2, FourColours, { 2, 1, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 1, 0, 0, 1 }), 0 });
    Cases.push_back(
        { "RLE4", RleFile(4, 4, 2, FourColours, { 2, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 1 }), 0 });

    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Shows first that the complete file is read, so the failures below come from the cut and
        // not from the file.
        ASSERT_EQ(FailureOf(Case.Bytes).Message, "");
        for (std::size_t Length = 0; Length < Case.Bytes.size(); ++Length) {
            const TBytes Prefix(
                Case.Bytes.begin(), Case.Bytes.begin() + static_cast<std::ptrdiff_t>(Length));
            // With 2 bytes of forgiven fill, the two longest prefixes must be read and all shorter
            // ones must fail, down to the empty file.
            const bool Forgiven = Length >= Case.Bytes.size() - Case.ForgivenFill;
            EXPECT_EQ(FailureOf(Prefix).Message, Forgiven ? "" : SReadError)
                << "first " << Length << " bytes";
        }
    }
}

TEST(BmpReader, RejectsHostileAndUnknownHeaders)
{
    // A small good file of each kind; every case changes one thing about one of them.
    TBmpLayout Info;
    Info.Width = 2;
    Info.Height = 2;
    Info.Palette = FourColours;
    Info.Pixels = PadRows({ { 1, 2 }, { 3, 0 } });
    TBmpLayout Core = Info;
    Core.HeaderSize = 12;
    TBmpLayout Rle = Info;
    Rle.Compression = 1;
    Rle.Pixels = { 2, 1, 0, 1 };
    // Checks the unchanged files first. Otherwise a case could fail for a fault of its base file
    // and not for the one thing it changes.
    for (const TBmpLayout* Good : { &Info, &Core, &Rle })
        ASSERT_EQ(FailureOf(BuildBmp(*Good)).Message, "");

    // Layout is a copy, so Change may alter it freely and the base layouts stay good for the next
    // case.
    const auto With = [](TBmpLayout Layout, const std::function<void(TBmpLayout&)>& Change) {
        Change(Layout);
        return BuildBmp(Layout);
    };
    const auto WithPixels = [](TBmpLayout Layout, TBytes Pixels) {
        Layout.Pixels = std::move(Pixels);
        return BuildBmp(Layout);
    };
    // Overwrites four bytes in a finished file, low byte first, which gives header values apart
    // from what BuildBmp would lay out. The cases use byte 14, the header size, and byte 10, the
    // pixel offset. The file does not grow, so the four bytes must lie within it.
    const auto Patched = [](TBytes Bytes, std::size_t At, std::uint32_t Value) {
        TBytes Field;
        Put32(Field, Value);
        std::copy(Field.begin(), Field.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(At));
        return Bytes;
    };
    const TBytes Good = BuildBmp(Info);
    // The 8 pixel bytes of the base file serve here as two rows of two 16-bit pixels. The palette
    // is emptied so that the pixels come directly after the three masks.
    const TBytes Masked = With(Info, [](auto& L) {
        L.BitCount = 16;
        L.Compression = 3;
        L.Masks = { { 0xF800, 0x07E0, 0x001F } };
        L.Palette = {};
    });
    ASSERT_EQ(FailureOf(Masked).Message, "");
    TBytes NoMagic = Good;
    NoMagic[1] = 'A';

    struct TCase {
        const char* Name;
        TBytes Bytes;
        const char* Expected;
        const char* Reason; // A part of the reason, so that no case passes for the wrong one.
    };
    // The last case shows how a need is counted: the offset 4294967295, plus two rows of 4 bytes,
    // less the 2 forgiven fill bytes, is 4294967301. In 32 bits that sum would wrap to 5 and seem
    // to fit the 78-byte file. The cases with 13 and 14 bytes fix the order of the first checks:
    // the length of the file header, then the BM mark, then the header behind it.
    const std::vector<TCase> Cases {
        { "empty", {}, SReadError, "the file has 0 bytes, fewer than the 14 of its file header" },
        { "13 bytes", TBytes(Good.begin(), Good.begin() + 13), SReadError,
            "the file has 13 bytes" },
        { "no BM", NoMagic, SInvalidBitmap, "does not start with BM" },
        { "14 bytes, no BM", TBytes(NoMagic.begin(), NoMagic.begin() + 14), SInvalidBitmap,
            "does not start with BM" },
        { "header size 0", Patched(Good, 14, 0), SInvalidBitmap,
            "header size 0 is no header kind" },
        { "header size 16", Patched(Good, 14, 16), SInvalidBitmap,
            "header size 16 is no header kind" },
        { "header size 41", Patched(Good, 14, 41), SInvalidBitmap,
            "header size 41 is no header kind" },
        { "header size 0xFFFFFFFF", Patched(Good, 14, 0xFFFFFFFF), SInvalidBitmap,
            "header size 4294967295 is no header kind" },
        { "124-byte header cut short", Patched(TBytes(Good.begin(), Good.begin() + 100), 14, 124),
            SReadError, "the file ends at byte 100, inside the header (bytes 14 to 138)" },
        { "planes 0", With(Info, [](auto& L) { L.Planes = 0; }), SInvalidBitmap,
            "planes 0, not 1" },
        { "planes 2", With(Info, [](auto& L) { L.Planes = 2; }), SInvalidBitmap,
            "planes 2, not 1" },
        { "core planes 2", With(Core, [](auto& L) { L.Planes = 2; }), SInvalidBitmap,
            "planes 2, not 1" },
        { "width 0", With(Info, [](auto& L) { L.Width = 0; }), SInvalidBitmap,
            "width 0 is not 1 to 65535" },
        { "width -2", With(Info, [](auto& L) { L.Width = -2; }), SInvalidBitmap,
            "width -2 is not 1 to 65535" },
        { "width INT_MIN", With(Info, [](auto& L) { L.Width = INT_MIN; }), SInvalidBitmap,
            "width -2147483648 is not" },
        { "width 65536", With(Info, [](auto& L) { L.Width = 65536; }), SInvalidBitmap,
            "width 65536 is not" },
        { "height 0", With(Info, [](auto& L) { L.Height = 0; }), SInvalidBitmap,
            "height 0 is not 1 to 65535" },
        { "height 65536", With(Info, [](auto& L) { L.Height = 65536; }), SInvalidBitmap,
            "height 65536 is not" },
        { "height -65536", With(Info, [](auto& L) { L.Height = -65536; }), SInvalidBitmap,
            "height -65536 is not" },
        { "height INT_MIN", With(Info, [](auto& L) { L.Height = INT_MIN; }), SInvalidBitmap,
            "height -2147483648 is not" },
        { "core width 0", With(Core, [](auto& L) { L.Width = 0; }), SInvalidBitmap,
            "width 0 is not" },
        { "core height 0", With(Core, [](auto& L) { L.Height = 0; }), SInvalidBitmap,
            "height 0 is not" },
        // The largest sides are allowed, and then the file is far too short for them.
        { "65535 x 65535 in a tiny file", With(Info, [](auto& L) { L.Width = L.Height = 65535; }),
            SReadError, "its pixels need" },
        { "65535 x -65535, 32 bits, in a tiny file",
            With(Info, [](auto& L) { L.Width = 65535, L.Height = -65535, L.BitCount = 32; }),
            SReadError, "its pixels need" },
        { "core 65535 x 65535 in a tiny file",
            With(Core, [](auto& L) { L.Width = L.Height = 65535; }), SReadError,
            "its pixels need" },
        { "0 bits", With(Info, [](auto& L) { L.BitCount = 0; }), SInvalidBitmap,
            "0 bits per pixel is not read" },
        { "2 bits", With(Info, [](auto& L) { L.BitCount = 2; }), SInvalidBitmap,
            "2 bits per pixel is not read" },
        { "64 bits", With(Info, [](auto& L) { L.BitCount = 64; }), SInvalidBitmap,
            "64 bits per pixel is not read" },
        { "core 2 bits", With(Core, [](auto& L) { L.BitCount = 2; }), SInvalidBitmap,
            "2 bits per pixel is not read" },
        { "8 bits, RLE4", With(Info, [](auto& L) { L.Compression = 2; }), SInvalidBitmap,
            "compression 2 (4-bit run-length) with 8 bits per pixel" },
        { "4 bits, RLE8", With(Info, [](auto& L) { L.BitCount = 4, L.Compression = 1; }),
            SInvalidBitmap, "compression 1 (8-bit run-length) with 4 bits per pixel" },
        { "1 bit, RLE8", With(Info, [](auto& L) { L.BitCount = 1, L.Compression = 1; }),
            SInvalidBitmap, "compression 1 (8-bit run-length) with 1 bits per pixel" },
        { "24 bits, RLE8", With(Info, [](auto& L) { L.BitCount = 24, L.Compression = 1; }),
            SInvalidBitmap, "compression 1 (8-bit run-length) with 24 bits per pixel" },
        { "8 bits, bitfields", With(Info, [](auto& L) { L.Compression = 3; }), SInvalidBitmap,
            "compression 3 (bit fields) with 8 bits per pixel" },
        { "24 bits, bitfields", With(Info, [](auto& L) { L.BitCount = 24, L.Compression = 3; }),
            SInvalidBitmap, "compression 3 (bit fields) with 24 bits per pixel" },
        { "16 bits, compression 3 in the OS/2 2.x header",
            With(Info, [](auto& L) { L.HeaderSize = 64, L.BitCount = 16, L.Compression = 3; }),
            SInvalidBitmap, "compression 3 (Huffman) with 16 bits" },
        { "24 bits, compression 4 in the OS/2 2.x header",
            With(Info, [](auto& L) { L.HeaderSize = 64, L.BitCount = 24, L.Compression = 4; }),
            SInvalidBitmap, "compression 4 (24-bit run-length) with 24 bits" },
        { "compression 4", With(Info, [](auto& L) { L.Compression = 4; }), SInvalidBitmap,
            "compression 4 (JPEG)" },
        { "compression 5", With(Info, [](auto& L) { L.Compression = 5; }), SInvalidBitmap,
            "compression 5 (PNG)" },
        { "32 bits, compression 6",
            With(Info, [](auto& L) { L.HeaderSize = 56, L.BitCount = 32, L.Compression = 6; }),
            SInvalidBitmap, "compression 6 (bit fields with alpha) with 32 bits" },
        { "compression 0xFFFFFFFF", With(Info, [](auto& L) { L.Compression = 0xFFFFFFFF; }),
            SInvalidBitmap, "compression 4294967295 (unknown)" },
        { "RLE8 top-down", With(Rle, [](auto& L) { L.Height = -2; }), SInvalidBitmap,
            "run-length data with its rows stored top row first" },
        { "RLE4 top-down",
            With(Rle, [](auto& L) { L.BitCount = 4, L.Compression = 2, L.Height = -2; }),
            SInvalidBitmap, "run-length data with its rows stored top row first" },
        // 41605 x 1613 is 2^26 + 1 pixels, both sides within bounds.
        { "RLE one pixel over the cap",
            With(Rle, [](auto& L) { L.Width = 41605, L.Height = 1613; }), SInvalidBitmap,
            "run-length picture of 41605 x 1613 pixels, over the cap" },
        { "RLE data ends before the end of bitmap", WithPixels(Rle, { 2, 1 }), SReadError,
            "the run-length data ends at byte" },
        { "RLE data starts past the end", Patched(BuildBmp(Rle), 10, 5000), SReadError,
            "inside the colour table" },
        { "RLE absolute run cut short", WithPixels(Rle, { 0, 5, 1, 2 }), SReadError,
            "the run-length data ends at byte" },
        { "RLE absolute padding missing", WithPixels(Rle, { 0, 3, 1, 2, 3 }), SReadError,
            "the run-length data ends at byte" },
        { "RLE delta cut short", WithPixels(Rle, { 0, 2, 1 }), SReadError,
            "the run-length data ends at byte" },
        { "masks after a 40-byte header cut short",
            TBytes(Masked.begin(), Masked.begin() + 14 + 40 + 8), SReadError,
            "inside the blue mask" },
        // The file claims 256 entries and an offset that has room for them, but ends first.
        { "colour table cut short", Patched(Good, 10, 14 + 40 + 1024), SReadError,
            "inside the colour table" },
        // The table claims 256 entries, so it is the table that runs out first here...
        { "pixels start past the end", Patched(Good, 10, 0xFFFFFFFF), SReadError,
            "inside the colour table" },
        // ...and here, with a table of 4 that is there, the pixels.
        { "pixels start past the end of a complete table",
            Patched(With(Info, [](auto& L) { L.ColoursUsed = 4; }), 10, 0xFFFFFFFF), SReadError,
            "the file ends at byte 78 of the 4294967301 its pixels need" },
    };
    for (const TCase& Case : Cases) {
        const TReadFailure Failure = FailureOf(Case.Bytes);
        EXPECT_EQ(Failure.Message, Case.Expected) << Case.Name;
        // Looks for a part of the reason, so wording around it may change, while a file turned
        // down by another check than the intended one is still noticed.
        EXPECT_NE(Failure.Reason.find(Case.Reason), std::string::npos)
            << Case.Name << ": " << Failure.Reason;
    }
}

} // namespace

// Every kind of BMP read at a window, an origin and a zoom must give the kept part of the whole
// read (indices and table at 1:1), or the means of its greys' blocks, rounded half up.
TEST(BmpReader, WindowsAtAnOriginAndAZoomAreBlocksOfTheWholePicture)
{
    // 23 is a multiple of neither 4 nor 8, so each uncompressed kind has fill bytes, the 1-bit
    // rows end with a spare bit and the 4-bit rows with a spare nibble.
    constexpr int Width = 23;
    constexpr int Height = 11;
    // A fixed seed, so that a failure can be repeated with the same pictures on the same C
    // library.
    std::srand(7);
    std::vector<std::uint32_t> Palette;
    for (int I = 0; I < 256; ++I)
        Palette.push_back(static_cast<std::uint32_t>(std::rand()) & 0xFFFFFF);
    const auto Random = [](int Below) { return static_cast<std::uint8_t>(std::rand() % Below); };

    // Uncompressed rows of packed pixels, top row first.
    const auto Packed = [&](int Bits) {
        std::vector<TBytes> Rows;
        for (int Y = 0; Y < Height; ++Y) {
            // The bits of a row rounded up to whole bytes: 23 pixels of 1 bit take 3 bytes and of
            // 4 bits take 12. The spare bits are random too and must not reach the result.
            TBytes Row(static_cast<std::size_t>((Width * Bits + 7) / 8));
            for (std::uint8_t& Byte : Row)
                Byte = Random(256);
            Rows.push_back(Row);
        }
        return Rows;
    };
    // Run-length data, bottom row first: runs and absolute runs, rows left short or empty.
    const auto RunLengths = [&](bool Nibbles) {
        TBytes Data;
        for (int Y = 0; Y < Height; ++Y) {
            // Row 3 is left empty and rows 1, 5 and 9 stop at column 18, so windows also meet
            // pixels that no run has painted.
            const int Stop = Y == 3 ? 0 : Width - (Y % 4 == 1 ? 5 : 0);
            for (int X = 0; X < Stop;) {
                const int Run = std::min(1 + Random(6), Stop - X);
                // An absolute run needs at least 3 values, since a 0 followed by 0, 1 or 2 is an
                // end of line, an end of bitmap or a delta.
                if (Run >= 3 && Random(2) == 0) {
                    const int Bytes = Nibbles ? (Run + 1) / 2 : Run;
                    Data.insert(Data.end(), { 0, static_cast<std::uint8_t>(Run) });
                    // Bytes % 2 adds the padding byte when the count is odd: 5 nibbles take 3
                    // bytes and are written as 4.
                    for (int I = 0; I < Bytes + Bytes % 2; ++I)
                        Data.push_back(Random(256));
                } else
                    Data.insert(Data.end(), { static_cast<std::uint8_t>(Run), Random(256) });
                X += Run;
            }
            Data.insert(Data.end(), { 0, 0 });
        }
        Data.insert(Data.end(), { 0, 1 });
        return Data;
    };
    const auto Layout
        = [&](std::uint16_t Bits, bool TopDown, std::uint32_t Compression, TBytes Pixels) {
              TBmpLayout L;
              L.Width = Width;
              L.Height = TopDown ? -Height : Height;
              L.BitCount = Bits;
              L.Compression = Compression;
              // The palette is cut to as many entries as the depth can index: 2, 16 or 256. The
              // 24-bit kind gets none.
              if (Bits <= 8)
                  L.Palette.assign(Palette.begin(), Palette.begin() + (1 << Bits));
              L.Pixels = std::move(Pixels);
              return BuildBmp(L);
          };
    struct TKind {
        const char* Name;
        TBytes File;
        // Set for the kinds whose whole read gives colour indices and not greys. Their values must
        // go through the palette before a mean is taken, and their own table is expected at zoom
        // 1.
        bool Indexed;
    };
    const std::vector<TKind> Kinds = {
        { "1-bit", Layout(1, false, 0, PadRows(Packed(1))), false },
        { "4-bit top-down", Layout(4, true, 0, PadRows(Packed(4))), false },
        { "8-bit", Layout(8, false, 0, PadRows(Packed(8))), true },
        { "8-bit top-down", Layout(8, true, 0, PadRows(Packed(8))), true },
        { "24-bit", Layout(24, false, 0, PadRows(Packed(24))), false },
        { "RLE8", Layout(8, false, 1, RunLengths(false)), true },
        { "RLE4", Layout(4, false, 2, RunLengths(true)), false },
    };
    // Width, height, left, top and zoom. The sides of 65535 reach past the picture and must be cut
    // to it; 22, 10 is its last pixel. The last window starts at column 23, just past the right
    // edge, and must give four rows of width 0.
    const TPictureWindow Windows[] = { { 5, 4, 3, 2, 1 }, { 6, 6, 7, 0, 1 }, { 4, 3, 1, 2, 3 },
        { 65535, 65535, 2, 1, 2 }, { 3, 3, 20, 9, 7 }, { 65535, 65535, 22, 10, 1 },
        { 65535, 65535, 0, 0, 5 }, { 4, 4, 23, 0, 1 } };
    for (const TKind& Kind : Kinds) {
        const TPicture Whole = ReadBmp(Kind.File);
        const std::vector<TBytes> All = RowsOf(Whole);
        for (const TPictureWindow& Window : Windows) {
            const std::string Name = std::string(Kind.Name) + " at " + std::to_string(Window.Left)
                + "," + std::to_string(Window.Top) + " zoom " + std::to_string(Window.Zoom);
            const TPicture Image = ReadBmp(Kind.File, Window);
            const int Zoom = Window.Zoom;
            std::vector<TBytes> Expected;
            const auto Rows = static_cast<std::size_t>(Window.Height);
            const auto Columns = static_cast<std::size_t>(Window.Width);
            // Steps from block to block until the picture ends or the window is full. The window's
            // sides count pixels of the result, so at zoom 3 a width of 4 covers up to 12 columns
            // of the picture.
            for (std::int64_t Y = Window.Top; Y < Height && Expected.size() < Rows; Y += Zoom) {
                TBytes Row;
                for (std::int64_t X = Window.Left; X < Width && Row.size() < Columns; X += Zoom) {
                    std::uint32_t Sum = 0;
                    std::uint32_t Count = 0;
                    // A block at the right or bottom edge may be cut short and is averaged over
                    // the pixels it really has. At zoom 5 from the corner, the last column of
                    // blocks is 3 pixels wide and the last row 1 high. Count is at least 1, as X
                    // and Y lie inside the picture.
                    for (std::int64_t V = Y; V < std::min<std::int64_t>(Y + Zoom, Height); ++V)
                        for (std::int64_t U = X; U < std::min<std::int64_t>(X + Zoom, Width); ++U) {
                            const std::uint8_t Value
                                = All[static_cast<std::size_t>(V)][static_cast<std::size_t>(U)];
                            // The mean of colour indices would say nothing about brightness, so
                            // zoomed indices are turned into greys first. At zoom 1 the index
                            // itself is expected, and for the other kinds the value is a grey
                            // already.
                            Sum += Kind.Indexed && Zoom > 1 ? Grey(Palette[Value]) : Value;
                            ++Count;
                        }
                    // Adding half the count before dividing, with both doubled to stay in whole
                    // numbers, rounds a half up: a sum of 5 over 2 pixels is 12 / 4 = 3. For a
                    // single pixel it is (2 * V + 1) / 2, which is V again.
                    Row.push_back(static_cast<std::uint8_t>((2 * Sum + Count) / (2 * Count)));
                }
                Expected.push_back(Row);
            }
            EXPECT_EQ(Image.Width, Expected.empty() ? 0 : static_cast<int>(Expected[0].size()))
                << Name;
            // The full size must be the picture's own whatever part was kept, even when the window
            // lies beyond it.
            EXPECT_EQ(Image.FullWidth, Width) << Name;
            EXPECT_EQ(Image.FullHeight, Height) << Name;
            EXPECT_EQ(RowsOf(Image), Expected) << Name;
            if (Kind.Indexed && Zoom == 1)
                EXPECT_TRUE(Image.Colours == Whole.Colours) << Name;
            else
                ExpectGreyRamp(Image);
        }
    }
}
