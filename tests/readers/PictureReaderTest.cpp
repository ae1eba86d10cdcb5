// The PNG, JPEG and PGM/PPM readers and the choice between the readers: refusals with their
// reasons, files cut at every byte, and the kind told by the first bytes. What the pixels are
// is checked against independent decoders in tests/formats/test_readers.py.
#include "PictureReader.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "FailingSource.h"
#include "Formats.h"
#include "JpegReader.h"
#include "MakeBmp.h"
#include "MakePicture.h"
#include "PngReader.h"
#include "PnmReader.h"
#include "RecordingSource.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// What came of reading a file. Message is compared with the general texts such as SInvalidBitmap
// and SReadError, while Reason holds the detail that tells one refusal from another.
struct TOutcome {
    std::string Message; // "" when the picture was read.
    std::string Reason;
};

TOutcome OutcomeOf(const TBytes& Bytes, TPictureWindow Keep = {})
{
    // Only EBitmapError is turned into an outcome. An exception of another type leaves the
    // function and fails the test that called it, so a failure of a library cannot slip through in
    // a foreign form.
    try {
        (void)ReadPicture(Bytes, Keep);
        return {};
    } catch (const EBitmapError& Error) {
        return { Error.what(), Error.Reason() };
    }
}

// The kept pixels row by row, fill bytes left out, and the colour table.
struct TSeen {
    // The fill bytes are left out so that two pictures compare equal by what they show. Width and
    // Height are kept because the pixels run on without row ends: 2 x 3 and 3 x 2 could hold the
    // same bytes.
    int Width = 0;
    int Height = 0;
    TBytes Pixels;
    std::array<std::uint32_t, 256> Colours {};
    bool operator==(const TSeen&) const = default;
};

TSeen Seen(const TPicture& Image)
{
    TSeen Result { Image.Width, Image.Height, {}, Image.Colours };
    // Rows start Stride() bytes apart but only Width bytes of each are taken. A picture 3 wide
    // with a stride of 4 thus gives 3 bytes per row.
    for (int Row = 0; Row < Image.Height; ++Row)
        Result.Pixels.insert(Result.Pixels.end(),
            Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Image.Stride()) * Row,
            Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Image.Stride()) * Row + Image.Width);
    return Result;
}

// A 3 x 2 grey picture, each scanline with a filter byte of 0.
TPngLayout GreyPng()
{
    TPngLayout Layout;
    Layout.Width = 3;
    Layout.Height = 2;
    // Each row is one filter byte and three greys, so index 4 is the filter byte of the second
    // row. The filter test below changes exactly that one.
    Layout.Scanlines = { 0, 10, 20, 30, 0, 40, 50, 60 };
    return Layout;
}

// An 8 x 8 grey JPEG from cjpeg -optimize -quality 60.
const TBytes SmallJpeg = { 0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
    0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x0d, 0x09, 0x0a,
    0x0b, 0x0a, 0x08, 0x0d, 0x0b, 0x0a, 0x0b, 0x0e, 0x0e, 0x0d, 0x0f, 0x13, 0x20, 0x15, 0x13, 0x12,
    0x12, 0x13, 0x27, 0x1c, 0x1e, 0x17, 0x20, 0x2e, 0x29, 0x31, 0x30, 0x2e, 0x29, 0x2d, 0x2c, 0x33,
    0x3a, 0x4a, 0x3e, 0x33, 0x36, 0x46, 0x37, 0x2c, 0x2d, 0x40, 0x57, 0x41, 0x46, 0x4c, 0x4e, 0x52,
    0x53, 0x52, 0x32, 0x3e, 0x5a, 0x61, 0x5a, 0x50, 0x60, 0x4a, 0x51, 0x52, 0x4f, 0xff, 0xc0, 0x00,
    0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
    0xff, 0xc4, 0x00, 0x19, 0x10, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x06, 0x21, 0x33, 0x51, 0xff, 0xda, 0x00, 0x08, 0x01,
    0x01, 0x00, 0x00, 0x3f, 0x00, 0x0c, 0x24, 0xd5, 0xc6, 0x1f, 0xff, 0xd9 };

TEST(PictureReader, PngRefusalsCarryTheirReason)
{
    struct TCase {
        const char* Name;
        TBytes File;
        const char* Message;
        const char* Reason;
    };
    // Takes a fresh copy of the valid picture, lets the case change it and builds the file, so a
    // case differs from a readable file in just what its own lambda sets.
    const auto With = [](auto Change) {
        TPngLayout Layout = GreyPng();
        Change(Layout);
        return MakePng(Layout);
    };
    TBytes BadCrc = MakePng(GreyPng());
    // The signature has 8 bytes, the length and type of IHDR 4 each and its data 13, so byte 29 is
    // the first of its CRC. Flipping one bit leaves the header's fields as they were.
    BadCrc[29] ^= 1;
    TBytes ShortHeader = MakePng(GreyPng());
    // Bytes 8 to 11 are the length of the first chunk, highest byte first, so this claims 12 bytes
    // for IHDR in place of 13.
    ShortHeader[11] = 12;
    // The capital first letter marks a chunk as critical, which a decoder that does not know it
    // must refuse. With a small letter it could be skipped and the picture would be read.
    const TBytes UnknownChunk = PngChunk("ABCD", { 1, 2 });
    // The reasons that begin with "libpng:" carry that library's own wording, so they depend on
    // the library as well as on the reader. The last case takes the first 8 bytes of BadCrc, which
    // the flipped bit at 29 does not touch.
    const std::vector<TCase> Cases = {
        { "width 0", With([](TPngLayout& L) { L.Width = 0; }), SInvalidBitmap,
            "width 0 is not 1 to 65535" },
        { "width 65536", With([](TPngLayout& L) { L.Width = 65536; }), SInvalidBitmap,
            "width 65536 is not 1 to 65535" },
        { "height 2^31", With([](TPngLayout& L) { L.Height = 0x80000000; }), SInvalidBitmap,
            "height 2147483648 is not 1 to 65535" },
        { "interlaced over the cap", With([](TPngLayout& L) {
             // One column more than 8192 x 8192, which is the cap itself: 8193 x 8192 is 67117056,
             // against 67108864. Both sides are well under 65535, so it is the product that is
             // refused.
             L.Width = 8193;
             L.Height = 8192;
             L.Interlace = 1;
         }),
            SInvalidBitmap, "interlaced picture of 8193 x 8192 pixels, over the cap of 67108864" },
        { "IHDR of 12 bytes", ShortHeader, SInvalidBitmap,
            "the PNG signature is not followed by a 13-byte IHDR chunk" },
        { "depth 3", With([](TPngLayout& L) { L.Depth = 3; }), SInvalidBitmap,
            "libpng: Invalid IHDR data: Invalid bit depth in IHDR" },
        { "colour type 5", With([](TPngLayout& L) { L.ColourType = 5; }), SInvalidBitmap,
            "libpng: Invalid IHDR data: Invalid color type in IHDR" },
        { "16-bit palette", With([](TPngLayout& L) {
             // Depth 16 is valid for greys and colour type 3 is valid at smaller depths. Only the
             // two together are wrong, which is why the reason speaks of a combination.
             L.ColourType = 3;
             L.Depth = 16;
         }),
            SInvalidBitmap,
            "libpng: Invalid IHDR data: Invalid color type/bit depth combination in IHDR" },
        { "interlace 2", With([](TPngLayout& L) { L.Interlace = 2; }), SInvalidBitmap,
            "libpng: Invalid IHDR data: Unknown interlace method in IHDR" },
        { "palette without PLTE", With([](TPngLayout& L) { L.ColourType = 3; }), SInvalidBitmap,

            "libpng: IDAT: Missing PLTE before IDAT" },
        { "IHDR CRC", BadCrc, SInvalidBitmap, "libpng: IHDR: CRC error" },
        { "unknown critical chunk", With([&](TPngLayout& L) { L.BeforeData = UnknownChunk; }),
            SInvalidBitmap, "libpng: ABCD: unhandled critical chunk" },
        { "filter type 5", With([](TPngLayout& L) { L.Scanlines[4] = 5; }), SInvalidBitmap,

            "libpng: bad adaptive filter value" },
        { "too little data", With([](TPngLayout& L) { L.Scanlines.resize(5); }), SInvalidBitmap,

            "libpng: Not enough image data" },
        { "a bomb's sides, no data to match", With([](TPngLayout& L) {
             // Both sides are the largest allowed, so the header passes and the refusal has to
             // come from the data, of which there are still just the eight bytes of the small
             // picture.
             L.Width = 65535;
             L.Height = 65535;
         }),
            SInvalidBitmap, "libpng: Not enough image data" },
        { "signature alone", TBytes(BadCrc.begin(), BadCrc.begin() + 8), SReadError,
            "the file has 8 bytes, fewer than the 29 of the PNG signature and header" },
    };
    for (const TCase& Case : Cases) {
        // A window of 500 x 500 is asked for, so a header that claims 65535 x 65535 is met with a
        // request for a small result.
        const TOutcome Outcome = OutcomeOf(Case.File, { 500, 500 });
        EXPECT_EQ(Outcome.Message, Case.Message) << Case.Name;
        EXPECT_EQ(Outcome.Reason, Case.Reason) << Case.Name;
    }
}

TEST(PictureReader, PnmRefusalsCarryTheirReason)
{
    struct TCase {
        const char* Name;
        std::string Header;
        // The number of sample bytes put after the header, each of them 7. It is 0 for plain
        // pictures, whose samples are written as text in Header itself.
        std::size_t Samples;
        const char* Message;
        const char* Reason;
    };
    // Byte offsets in the reasons count from 0 at the start of the file. In "PBM bits cut" the
    // header has 7 bytes and a row of 9 pixels takes 2, so 7 + 4 = 11 are needed and 7 + 3 = 10
    // are there. Maxval 256 is the smallest that makes a sample two bytes wide, so "16-bit samples
    // cut" needs 11 + 2 * 4 = 19.
    const std::vector<TCase> Cases = {
        { "above maxval", "P5\n2 1\n6\n", 2, SInvalidBitmap,
            "the sample 7 of row 0, column 0 is above maxval 6" },
        { "16-bit above maxval", "P6\n1 1\n1000\n", 6, SInvalidBitmap,
            "the sample 1799 of row 0, column 0 is above maxval 1000" },
        { "plain above maxval", "P2\n2 1\n9\n3 10\n", 0, SInvalidBitmap,
            "the sample 10 of row 0, column 1 is above maxval 9" },
        { "plain colour above maxval", "P3 1 2 255 1 2 3 4 5 256 ", 0, SInvalidBitmap,
            "the sample 256 of row 1, column 0 is above maxval 255" },
        { "plain PBM with a 2", "P1\n2 1\n0 2\n", 0, SInvalidBitmap,
            "byte 50 at 9 in row 0 is no pixel of a PBM picture, 0 or 1" },
        { "plain with a letter", "P3\n1 1\n255\n1 2 x\n", 0, SInvalidBitmap,
            "byte 120 at 15 in row 0 is not a decimal digit" },
        { "plain with a letter in a number", "P2\n1 1\n255\n1x\n", 0, SInvalidBitmap,
            "byte 120 at 12 in row 0 is not a decimal digit" },
        { "plain cut", "P2\n2 2\n255\n1 2 3", 0, SReadError,
            "the file ends at byte 16, inside the samples of row 1" },
        { "PBM bits cut", "P4\n9 2\n", 3, SReadError,
            "the file ends at byte 10 of the 11 its pixels need" },
        { "PBM with a comment after the height", "P4\n9 2#\n", 4, SInvalidBitmap,
            "the height is followed by byte 35, not by whitespace" },
        { "PAM without MAXVAL", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", 1, SInvalidBitmap,
            "the PAM header has no MAXVAL" },
        { "PAM of CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", 4,
            SInvalidBitmap, "PAM pictures of TUPLTYPE CMYK are not read" },
        { "PAM RGB of depth 1",
            "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 1, SInvalidBitmap,
            "a PAM picture of TUPLTYPE RGB has depth 3, not 1" },
        { "PAM of depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", 5,
            SInvalidBitmap, "a PAM picture of depth 5 and no TUPLTYPE is not read" },
        { "PAM black and white of maxval 255",
            "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n", 1,
            SInvalidBitmap, "a PAM picture of TUPLTYPE BLACKANDWHITE has maxval 1, not 255" },
        { "PAM field unknown", "P7\nWIDTH 1\nCOLOURS 3\n", 0, SInvalidBitmap,
            "the PAM header line \"COLOURS 3\" is no field of PAM" },
        { "PAM width not a number", "P7\nWIDTH x1\n", 0, SInvalidBitmap,
            "the PAM WIDTH \"x1\" is not a decimal number" },
        { "PAM width 0", "P7\nWIDTH 0\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", 1, SInvalidBitmap,
            "width 0 is not 1 to 65535" },
        { "PAM without ENDHDR", "P7\nWIDTH 1\n", 0, SReadError,
            "the file ends at byte 11, inside the header's lines" },
        { "PAM header without end", "P7\n" + std::string(70000, '#'), 0, SInvalidBitmap,
            "the PAM header has no ENDHDR line in its first 65536 bytes" },
        { "P7 then a letter", "P7X", 0, SInvalidBitmap,
            "P7 is not followed by the end of its line" },
        { "PAM cut", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n", 7, SReadError,
            "the file ends at byte 55 of the 56 its pixels need" },
        { "width 0", "P5\n0 1\n255\n", 1, SInvalidBitmap, "width 0 is not 1 to 65535" },
        { "width 65536", "P5\n65536 1\n255\n", 1, SInvalidBitmap, "width 65536 is not 1 to 65535" },
        { "a height of 30 digits", "P5\n1 123456789012345678901234567890\n255\n", 1, SInvalidBitmap,
            "height 1000000000000 is not 1 to 65535" },
        { "maxval 0", "P5\n1 1\n0\n", 1, SInvalidBitmap, "maxval 0 is not 1 to 65535" },
        { "maxval 65536", "P6\n1 1\n65536\n", 6, SInvalidBitmap, "maxval 65536 is not 1 to 65535" },
        { "no number", "P5\nab 1\n255\n", 1, SInvalidBitmap,
            "the width is not a decimal number: byte 97 at 3" },
        { "negative", "P5\n-1 1\n255\n", 1, SInvalidBitmap,
            "the width is not a decimal number: byte 45 at 3" },
        { "no space after the maxval", "P5\n1 1\n255X", 1, SInvalidBitmap,
            "the maxval is followed by byte 88, not by whitespace" },
        { "a comment after the maxval", "P5\n1 1\n255#\n", 1, SInvalidBitmap,
            "the maxval is followed by byte 35, not by whitespace" },
        { "cut in the header", "P6\n2 2", 0, SReadError,
            "the file ends at byte 6, inside the header's height" },
        { "16-bit samples cut", "P5\n2 2\n256\n", 7, SReadError,
            "the file ends at byte 18 of the 19 its pixels need" },
        { "colour samples cut", "P6\n2 1\n255\n", 5, SReadError,
            "the file ends at byte 16 of the 17 its pixels need" },
    };
    for (const TCase& Case : Cases) {
        // Filling with 7 gives known samples: 7 is above maxval 6, and two such bytes make the
        // 16-bit sample 7 * 256 + 7 = 1799, above maxval 1000. Under maxval 255 it is an ordinary
        // value, so the other cases fail for their own reason.
        const TOutcome Outcome = OutcomeOf(MakePnm(Case.Header, TBytes(Case.Samples, 7)));
        EXPECT_EQ(Outcome.Message, Case.Message) << Case.Name;
        EXPECT_EQ(Outcome.Reason, Case.Reason) << Case.Name;
    }
}

// A cold file is read at the disk's pace only when its reads are known ahead: each kept row of a
// PGM or PPM is announced before it is read, in the file's order, a window ahead and not the
// whole picture at once.
TEST(PictureReader, PnmRowsAreReadInOrderAndAnnouncedAhead)
{
    struct TCase {
        const char* Name;
        std::string Magic;
        // Counts all of a pixel's bytes: 2 for a 16-bit grey and 3 for a colour pixel of one byte
        // per sample. The value 2 also selects maxval 65535 in the header.
        std::uint64_t SampleBytes; // Per pixel.
        std::uint64_t Width;
        std::uint64_t Height;
    };
    // Rows close together are 2000 or 6000 bytes apart, rows far apart 80000 or 120000. In the
    // second group the kept rows span more than the 16 MiB allowed below, so announcing them all
    // at once would fail.
    const std::vector<TCase> Cases {
        { "grey, rows close together", "P5", 1, 2000, 3000 },
        { "grey, 16 bits, rows far apart", "P5", 2, 40000, 520 },
        { "colour, rows close together", "P6", 3, 2000, 3000 },
        { "colour, rows far apart", "P6", 3, 40000, 520 },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const std::string Header = Case.Magic + "\n" + std::to_string(Case.Width) + " "
            + std::to_string(Case.Height) + "\n" + (Case.SampleBytes == 2 ? "65535" : "255") + "\n";
        const std::uint64_t Stride = Case.Width * Case.SampleBytes;
        TBytes Samples(Stride * Case.Height);
        // The row number is added so that rows do not repeat each other. Any byte value is
        // allowed, since both maxvals used are the largest for their sample size.
        for (std::size_t I = 0; I < Samples.size(); ++I)
            Samples[I] = static_cast<std::uint8_t>(I * 7 + I / Stride);
        const TBytes File = MakePnm(Header, Samples);
        const TRecordingSource Source(File);
        // The window keeps the first 500 pixels of the first 500 rows, so most of the file must be
        // neither read nor announced.
        const TPictureWindow Keep { 500, 500 };
        (void)ReadPnm(Source, Keep);

        const std::uint64_t Start = Header.size();
        // All the pictures are larger than the window, so 500 rows are kept, with 500, 1000 or
        // 1500 bytes in each.
        const std::uint64_t KeptRows = std::min<std::uint64_t>(500, Case.Height);
        const std::uint64_t KeptBytes = std::min<std::uint64_t>(500, Case.Width)
            * (Case.Magic == "P6" ? 3 : Case.SampleBytes);
        // NextRow counts the kept rows read so far, and Spans collects the announced byte ranges,
        // each as a start and an end one past its last byte.
        std::uint64_t NextRow = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> Spans;
        // The calls are taken in the order they were made. A hint is stored as it comes up, so
        // when a read is checked Spans holds just what was announced before it.
        for (const TRecordingSource::TCall& Call : Source.Calls) {
            if (Call.Hint) {
                // Only bytes of the kept rows are announced.
                EXPECT_GE(Call.Offset, Start);
                // The bound is the end of the kept part of the last kept row, not the end of that
                // row: the pixels to the right of the window there are not wanted.
                EXPECT_LE(Call.Offset + Call.Length, Start + (KeptRows - 1) * Stride + KeptBytes);
                Spans.emplace_back(Call.Offset, Call.Offset + Call.Length);
                continue;
            }
            // Reads of the header are passed over. They need no announcement, and where the rows
            // start is not known until the header has been read.
            if (Call.Offset < Start)
                continue; // The header.
            // One read per row, of the kept bytes alone and without a gap in the row numbers. A
            // mismatch stops the test, because NextRow would be out of step for all the rows after
            // it.
            ASSERT_EQ(Call.Offset, Start + NextRow * Stride) << "in the file's order";
            ASSERT_EQ(Call.Length, KeptBytes);
            // One single announcement has to cover the whole of the row's kept bytes; two that
            // share it between them do not count.
            const bool Told = std::any_of(Spans.begin(), Spans.end(), [&](const auto& Span) {
                return Span.first <= Call.Offset && Call.Offset + Call.Length <= Span.second;
            });
            EXPECT_TRUE(Told) << "row " << NextRow << " read before it was announced";
            // Adds up the announced bytes from the start of this row on. Spans wholly behind it
            // count for nothing, and one that began earlier counts from this row's offset. For
            // 16-bit rows 80000 bytes apart, a hint over all 500 would come to 39921000 bytes,
            // against the limit of 16777216.
            std::uint64_t Ahead = 0;
            for (const auto& [From, To] : Spans)
                if (To > Call.Offset)
                    Ahead += To - std::max(From, Call.Offset);
            EXPECT_LE(Ahead, std::uint64_t { 16 } << 20) << "row " << NextRow;
            ++NextRow;
        }
        // Catches a reader that stops early, or that fetches rows in a way the loop would pass
        // over.
        EXPECT_EQ(NextRow, KeptRows);
    }
}

// A reader stops at the last kept row, so a cut file fails only when the cut is above the end
// of the kept pixels' data; a cut below it reads the same picture. Every cut that fails says
// the file ended.
TEST(PictureReader, EveryPrefixEndsInAReadErrorOrTheSamePicture)
{
    TPngLayout Interlaced = GreyPng();
    Interlaced.Interlace = 1;
    // 3 x 2 in Adam7: pass 1 has (0,0), pass 4 (2,0), pass 6 (1,0), pass 7 row 1.
    Interlaced.Scanlines = { 0, 10, 0, 30, 0, 20, 0, 40, 50, 60 };
    struct TCase {
        const char* Name;
        TBytes File;
        // The length that reaches the last byte the kept pixels depend on. A prefix that reads
        // without error must be at least this long.
        std::size_t NeededUpTo; // Every prefix shorter than this fails.
    };
    const TBytes Pgm = MakePnm("P5\n3 2\n255\n", { 10, 20, 30, 40, 50, 60 });
    // One pixel of three 16-bit samples, 6 bytes in all. The header uses spaces only, and the last
    // one is the single whitespace byte that must come before the samples.
    const TBytes Ppm = MakePnm("P6 1 1 65535 ", { 1, 2, 3, 4, 5, 6 });
    // Ten pixels take two bytes per row, and the lower six bits of the second byte are fill. The
    // last of them lie in the file's last byte, so even the final byte is needed.
    const TBytes Pbm = MakePnm("P4\n10 2\n", { 0xA5, 0xC0, 0x5A, 0x40 });
    const TBytes Pam
        = MakePnm("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
            { 10, 20, 30, 255, 40, 50, 60, 0 });
    // Plain text is read up to its last sample's last digit. A cut inside the last sample
    // cannot be told from a shorter number, so these end in one-digit samples.
    const TBytes PlainPbm = MakePnm("P1\n# bits\n3 2\n1 0 1\n010\n", {});
    const TBytes PlainPgm = MakePnm("P2 3 2 255\n10 20 # comment\n 30 40\t50 6\n", {});
    // Stored turned a quarter: the orientation is read before the pixels, so a cut inside it
    // fails too.
    const TBytes Exif = { 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0,
        0, 0, 0, 0, 0 };
    // The EXIF block goes into an eXIf chunk ahead of the image data, where a reader meets it
    // before the first pixel.
    TPngLayout Turned = GreyPng();
    Turned.BeforeData = PngChunk("eXIf", Exif);
    // The segment has to follow the two bytes of the start marker, so the file is put together
    // from those, the new segment and the rest of the small picture unchanged.
    TBytes TurnedJpeg(SmallJpeg.begin(), SmallJpeg.begin() + 2);
    // The length field counts its own 2 bytes, the 6 of "Exif" with its two zeros, and the 26 of
    // the block: 34, which fits the lower byte, so the upper one can be a plain 0.
    const TBytes App1 = { 0xFF, 0xE1, 0, static_cast<std::uint8_t>(2 + 6 + Exif.size()), 'E', 'x',
        'i', 'f', 0, 0 };
    TurnedJpeg.insert(TurnedJpeg.end(), App1.begin(), App1.end());
    TurnedJpeg.insert(TurnedJpeg.end(), Exif.begin(), Exif.end());
    TurnedJpeg.insert(TurnedJpeg.end(), SmallJpeg.begin() + 2, SmallJpeg.end());
    // Checks that the orientation takes effect before the prefixes are tried: the 3 x 2 picture
    // must come out 3 high. Without this the turned cases could pass while testing the same thing
    // as the others.
    EXPECT_EQ(ReadPicture(MakePng(Turned)).Height, ReadPicture(MakePng(GreyPng())).Width);
    EXPECT_NE(Seen(ReadPicture(TurnedJpeg)), Seen(ReadPicture(SmallJpeg))); // 8 x 8: turned.
    // The plain pictures need one byte less than their size, as the line end after the last digit
    // adds nothing. The PNG figures are one past the last byte that holds pixel data, since an
    // index has to become a length.
    const std::vector<TCase> Cases = {
        { "PNG turned", MakePng(Turned), PngLastPixelByte(Turned) + 1 },
        { "JPEG turned", TurnedJpeg, TurnedJpeg.size() - 2 },
        { "PBM", Pbm, Pbm.size() },
        { "PAM", Pam, Pam.size() },
        { "plain PBM", PlainPbm, PlainPbm.size() - 1 },
        { "plain PGM", PlainPgm, PlainPgm.size() - 1 },
        { "PNG", MakePng(GreyPng()), PngLastPixelByte(GreyPng()) + 1 },
        { "interlaced PNG", MakePng(Interlaced), PngLastPixelByte(Interlaced) + 1 },
        { "PGM", Pgm, Pgm.size() },
        { "16-bit PPM", Ppm, Ppm.size() },
        // The entropy data ends two bytes before the end, at the EOI marker.
        { "JPEG", SmallJpeg, SmallJpeg.size() - 2 },
    };
    for (const TCase& Case : Cases) {
        // The whole file is read once and serves as the expected result for all of its prefixes.
        const TSeen Whole = Seen(ReadPicture(Case.File));
        // Starts with the empty file and stops one byte short of the whole, so each cut is tried
        // once.
        for (std::size_t Size = 0; Size < Case.File.size(); ++Size) {
            const TBytes Prefix(
                Case.File.begin(), Case.File.begin() + static_cast<std::ptrdiff_t>(Size));
            try {
                EXPECT_EQ(Seen(ReadPicture(Prefix)), Whole) << Case.Name << " cut at " << Size;
                // Reached only when the prefix was read without an exception. It rules out a
                // reader that gives a picture, even the right one, from fewer bytes than its
                // pixels occupy.
                EXPECT_GE(Size, Case.NeededUpTo) << Case.Name << " cut at " << Size;
            } catch (const EBitmapError& Error) {
                // A cut must be reported as a file that ended and never as an invalid picture,
                // even where it falls inside a header field or a chunk.
                EXPECT_STREQ(Error.what(), SReadError)
                    << Case.Name << " cut at " << Size << ": " << Error.Reason();
            }
        }
    }
}

// An interlaced PNG is decoded pass by pass only up to the last pass row that holds a pixel of
// the window: a file cut a little after that row (libpng takes its data 8192 bytes at a time)
// gives the same window as the whole file, and a window in the early passes needs only those.
TEST(PictureReader, AnInterlacedPngIsDecodedOnlyUpToTheWindowsLastPassRow)
{
    // The first column and row of each pass and its steps. The picture has pixels in all seven, so
    // no pass has to be left out when the scanlines are laid down.
    constexpr std::uint32_t StartX[7] = { 0, 4, 0, 2, 0, 1, 0 };
    constexpr std::uint32_t StepX[7] = { 8, 8, 4, 4, 2, 2, 1 };
    constexpr std::uint32_t StartY[7] = { 0, 0, 4, 0, 2, 0, 1 };
    constexpr std::uint32_t StepY[7] = { 8, 8, 8, 4, 4, 2, 2 };
    constexpr std::uint32_t Width = 300;
    constexpr std::uint32_t Height = 400;
    const auto Value = [](std::uint32_t X, std::uint32_t Y) {
        // The product is taken modulo 5 before it is added, and the cast keeps the lowest 8 bits.
        // Neighbours in both directions differ, so a pixel taken from the wrong pass or place is
        // likely to show.
        return static_cast<std::uint8_t>(X * 7 + Y * 13 + X * Y % 5);
    };
    TPngLayout Png;
    Png.Width = Width;
    Png.Height = Height;
    Png.Interlace = 1;
    // Where each pixel's byte lies among the scanlines, pass after pass.
    std::vector<std::size_t> Place(std::size_t { Width } * Height);
    // Lays out the scanlines in the order of the file: 120000 pixels and 750 filter bytes, one for
    // each pass row, which makes 120750 bytes.
    for (std::size_t Pass = 0; Pass < 7; ++Pass)
        for (std::uint32_t Y = StartY[Pass]; Y < Height; Y += StepY[Pass]) {
            Png.Scanlines.push_back(0);
            for (std::uint32_t X = StartX[Pass]; X < Width; X += StepX[Pass]) {
                // Noted before the byte is added, when the size is still the index the byte is
                // about to get. The first pixel gets 1, because the filter byte of its row is at
                // 0.
                Place[std::size_t { Y } * Width + X] = Png.Scanlines.size();
                Png.Scanlines.push_back(Value(X, Y));
            }
        }
    const TBytes File = MakePng(Png);
    // The file offset of a scanline byte: signature and IHDR, IDAT's length and type, the zlib
    // header, and a 5-byte head for each stored block of 65535.
    const auto Offset = [](std::size_t Byte) { return 33 + 8 + 2 + 5 * (Byte / 65535 + 1) + Byte; };
    // The columns are width, height, left, top and zoom. The windows differ in the last pass they
    // need, so decoding has to stop at different places in the file.
    const TPictureWindow Windows[] = {
        { 1, 1, 0, 0, 1 }, // pass 1 alone
        { 300, 1, 0, 0, 1 }, // row 0: passes 1, 2, 4 and 6
        { 5, 1, 8, 4, 1 }, // row 4: passes 3 and 6
        { 10, 3, 20, 0, 2 }, // rows 0 to 5, zoomed: pass 7 as well
        { 1, 1, 299, 399, 1 }, // the last pixel: all of it
    };
    for (const TPictureWindow& Keep : Windows) {
        const std::string Name = std::to_string(Keep.Width) + " x " + std::to_string(Keep.Height)
            + " at " + std::to_string(Keep.Left) + ", " + std::to_string(Keep.Top) + " zoom "
            + std::to_string(Keep.Zoom);
        TSeen Expected { Keep.Width, Keep.Height, {}, {} };
        for (std::uint32_t I = 0; I < 256; ++I)
            Expected.Colours[I] = 0xFF000000 | I * 0x010101;
        // The highest scanline index that any pixel of the window has. Passes are stored one after
        // the other, so it is not always the window's bottom right pixel: in row 0 the pixels of
        // odd columns come in pass 6, after their even neighbours.
        std::size_t Last = 0;
        for (int J = 0; J < Keep.Height; ++J)
            for (int I = 0; I < Keep.Width; ++I) {
                std::uint64_t Sum = 0;
                std::uint64_t Count = 0;
                // The windows lie wholly inside the picture, so every block has its full Zoom x
                // Zoom pixels and no edge test is needed here.
                for (int V = 0; V < Keep.Zoom; ++V)
                    for (int U = 0; U < Keep.Zoom; ++U) {
                        const auto X = static_cast<std::uint32_t>(Keep.Left + Keep.Zoom * I + U);
                        const auto Y = static_cast<std::uint32_t>(Keep.Top + Keep.Zoom * J + V);
                        Sum += Value(X, Y);
                        ++Count;
                        Last = std::max(Last, Place[std::size_t { Y } * Width + X]);
                    }
                // The mean rounded half up in whole numbers. At zoom 1 it gives back the value
                // itself: (2 V + 1) div 2 is V.
                Expected.Pixels.push_back(
                    static_cast<std::uint8_t>((2 * Sum + Count) / (2 * Count)));
            }
        EXPECT_EQ(Seen(ReadPicture(File, Keep)), Expected) << Name;
        // The 1 turns the offset of the last needed byte into a length, and 8192 allows for the
        // library's reading ahead. For the first window this is 49 + 1 + 8192 = 8242 bytes of a
        // file of more than 120000. For the last pixel the sum passes the end, and the cut is the
        // whole file.
        const std::size_t Cut = std::min(File.size(), Offset(Last) + 1 + 8192);
        const TBytes Prefix(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Cut));
        // The exception is caught here so that the report names the window and the cut and the
        // remaining windows are still tried.
        try {
            EXPECT_EQ(Seen(ReadPicture(Prefix, Keep)), Expected) << Name;
        } catch (const EBitmapError& Error) {
            ADD_FAILURE() << Name << ", cut at " << Cut << " of " << File.size() << ": "
                          << Error.what() << ": " << Error.Reason();
        }
    }
}

// Each file has a name that points to another kind than its content: a PNG called .bmp, a BMP
// called .png and a PGM called .jpg. A choice by extension would fail on all three.
TEST(PictureReader, TheKindComesFromTheFirstBytesNeverTheName)
{
    const TScratchDir Scratch;
    TPngLayout Png = GreyPng();
    WriteFile("vemora.bmp", MakePng(Png));
    WriteFile("photo.png", MakeBmp(2, 1, GreyRamp(), { { 7, 9 } }));
    WriteFile("height.jpg", MakePnm("P5 2 1 255\n", { 3, 4 }));
    struct TCase {
        const char* Name;
        TBytes Row;
    };
    // Row is the top row expected, and its length also serves as the expected width. The three
    // contents share no values, so one file cannot pass for another.
    for (const TCase& Case : { TCase { "vemora.bmp", { 10, 20, 30 } },
             TCase { "photo.png", { 7, 9 } }, TCase { "height.jpg", { 3, 4 } } }) {
        TBitmap Bitmap;
        Bitmap.LoadFromFile(Case.Name);
        // Has to hold before the next line, which reads Width() bytes of the row and compares them
        // with Row.
        ASSERT_EQ(Bitmap.Width(), static_cast<int>(Case.Row.size())) << Case.Name;
        EXPECT_EQ(TBytes(Bitmap.ScanLine(0), Bitmap.ScanLine(0) + Bitmap.Width()), Case.Row)
            << Case.Name;
    }
    // No signature of ours: the BMP reader's refusal, as before there were other kinds.
    EXPECT_EQ(OutcomeOf(TBytes(20, 'Q')).Reason, "the file does not start with BM");
    // A P alone does not make a file one of the PNM family; the digit after it must fit as well.
    // With 8 the file falls through to the BMP reader, like one that begins with Q.
    EXPECT_EQ(OutcomeOf({ 'P', '8', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }).Reason,
        "the file does not start with BM");
    // A file that stops inside a signature ends too early for that kind.
    for (const TBytes& Start :
        { TBytes { 0x89, 'P', 'N' }, TBytes { 0xFF, 0xD8 }, TBytes { 'P' }, TBytes { 'P', '6' } })
        EXPECT_EQ(OutcomeOf(Start).Message, SReadError);
    // Asks for the kind directly, without decoding the picture.
    EXPECT_STREQ(FormatOf(TSpanSource(SmallJpeg)).Name, "jpeg");
}

TEST(PictureReader, SixteenBitGreyIsStretchedOverTheKeptWindowOnly)
{
    // 4 x 1 with 1000, 1100, 1200, 60000: the window of the first three spans 1000..1200.
    const TBytes Pgm
        = MakePnm("P5 4 1 65535\n", { 0x03, 0xE8, 0x04, 0x4C, 0x04, 0xB0, 0xEA, 0x60 });
    // Here 1000 becomes 0 and 1200 becomes 255. The 60000 just outside the window must not count
    // towards the range, or all three would end up at 0 or 1.
    EXPECT_EQ(Seen(ReadPicture(Pgm, { 3, 1 })).Pixels, (TBytes { 0, 128, 255 }));
    // 1100 is 127.5 of the way in 1000..1200 and goes to the even 128; in the whole picture it
    // is (100 x 255 / 59000), 0.43, and goes to 0.
    EXPECT_EQ(Seen(ReadPicture(Pgm)).Pixels, (TBytes { 0, 0, 1, 255 }));
    // A flat window is all 0, which preparation then refuses as flat.
    EXPECT_EQ(Seen(ReadPicture(Pgm, { 1, 1 })).Pixels, (TBytes { 0 }));
}

TEST(PictureReader, ASourceFailingInsideALibraryComesOutAsItsOwnFailure)
{
    const TBytes Png = MakePng(GreyPng());
    const TBytes Pgm = MakePnm("P5\n3 2\n255\n", { 10, 20, 30, 40, 50, 60 });
    struct TCase {
        const char* Name;
        // A reference, so the file is not copied. It may point to the two locals above or to
        // SmallJpeg, all of which outlive the loop; a temporary would not.
        const TBytes& File;
        // The offset from which the source reports a failure in place of giving bytes.
        std::uint64_t FailFrom;
    };
    // The offsets choose where the failure strikes. 40 is past the 33 bytes of the PNG signature
    // and IHDR chunk, 20 is right after the first segment of the JPEG, and 12 is the second sample
    // of the PGM, whose header has 11 bytes.
    for (const TCase& Case :
        { TCase { "PNG past its header", Png, 40 }, TCase { "PNG at its start", Png, 0 },
            TCase { "JPEG", SmallJpeg, 20 }, TCase { "PGM", Pgm, 12 } }) {
        try {
            (void)ReadPicture(TFailingSource(Case.File, Case.FailFrom));
            // Getting here means the picture was read in spite of the failing source, which is
            // itself a failure of the test.
            ADD_FAILURE() << Case.Name << ": read";
        } catch (const EBitmapError& Error) {
            EXPECT_STREQ(Error.what(), SReadError) << Case.Name;
            // The source's own words must survive the way through the decoder. A reason that spoke
            // only of bad or missing image data would hide that the disk was at fault.
            EXPECT_NE(Error.Reason().find("failed: disk"), std::string::npos)
                << Case.Name << ": " << Error.Reason();
        }
    }
}

} // namespace
