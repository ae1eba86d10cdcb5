// The TIFF and WebP readers: refusals with their reasons, hostile headers and caps, files cut at
// every byte, and a source that fails inside the library. What the pixels are is checked against
// independent decoders in tests/formats/test_readers.py.
#include "Exceptions.h"
#include "FailingSource.h"
#include "MakeBmp.h"
#include "PictureReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What became of one read, as two strings that can be compared in a single check. A default-made
// value, both strings empty, means the picture was read.
struct TOutcome {
    std::string Message; // "" when the picture was read.
    std::string Reason;
    // Compares both strings, so equality with TOutcome {} demands that there was neither a message
    // nor a reason.
    bool operator==(const TOutcome&) const = default;
};

// Read is a template parameter so that the readers themselves and a lambda can be passed alike.
// Only EBitmapError becomes an outcome; an exception of another type passes through and fails the
// test that called.
template <typename TRead>
TOutcome OutcomeOf(TRead Read, const TBytes& Bytes, TPictureWindow Keep = { 500, 500 })
{
    try {
        (void)Read(TSpanSource(Bytes), Keep);
        return {};
    } catch (const EBitmapError& Error) {
        // Both texts are copied into the outcome here, since the caught error is gone once the
        // handler is left.
        return { Error.what(), Error.Reason() };
    }
}

// A little-endian TIFF: the header, one directory of the given entries (each value inline, so a
// SHORT or LONG of count 1), then the pixel data, to which tag 273 or 324 points.
struct TTiffEntry {
    std::uint16_t Tag;
    std::uint16_t Type; // 3 SHORT, 4 LONG
    // Written as it stands, except that DataOffset is replaced by the position of the data.
    std::uint32_t Value;
};

// MakeTiff swaps this value in whatever tag it appears, so a directory cannot hold 0xFFFFFFFF as a
// real value.
constexpr std::uint32_t DataOffset = 0xFFFFFFFF; // stands for where the data starts

// Entries are written in the order given and nothing is checked, so that wrong directories can be
// made too. TIFF wants the tags ascending, which is left to the caller; GreyTiff sorts them.
TBytes MakeTiff(std::vector<TTiffEntry> Entries, const TBytes& Data)
{
    TBytes Out = { 'I', 'I', 42, 0 };
    // The directory follows the 8-byte header directly, so its offset is 8.
    Put32(Out, 8);
    Put16(Out, static_cast<std::uint32_t>(Entries.size()));
    // Header, 2-byte entry count, 12 bytes an entry, then the 4-byte offset of the next directory.
    // The nine plain entries of GreyTiff give 8 + 2 + 108 + 4 = 122, a number that the expected
    // reason of the strip past the end repeats: another plain entry moves it by 12.
    const auto Start = static_cast<std::uint32_t>(8 + 2 + 12 * Entries.size() + 4);
    for (const TTiffEntry& Entry : Entries) {
        Put16(Out, Entry.Tag);
        Put16(Out, Entry.Type);
        Put32(Out, 1);
        const std::uint32_t Value = Entry.Value == DataOffset ? Start : Entry.Value;
        // The value field has four bytes whatever the type. In a little-endian file a SHORT fills
        // the first two, and two more keep the next entry at its place.
        if (Entry.Type == 3) {
            Put16(Out, Value);
            Put16(Out, 0);
        } else
            Put32(Out, Value);
    }
    // No next directory: the chain ends here.
    Put32(Out, 0);
    Out.insert(Out.end(), Data.begin(), Data.end());
    return Out;
}

// 4 x 2 8-bit grey in one strip, with the entries given replacing or joining the plain ones.
TBytes GreyTiff(std::vector<TTiffEntry> Changed = {}, TBytes Data = { 1, 2, 3, 4, 5, 6, 7, 8 })
{
    // In order: width, height, bits per sample, compression (1 is none), photometric
    // interpretation (1 is black at zero), strip offset, samples per pixel, rows per strip and
    // strip byte count. The count of 8 matches the default Data only; a caller with other data
    // must change 279 as well.
    std::vector<TTiffEntry> Entries = { { 256, 4, 4 }, { 257, 4, 2 }, { 258, 3, 8 }, { 259, 3, 1 },
        { 262, 3, 1 }, { 273, 4, DataOffset }, { 277, 3, 1 }, { 278, 4, 2 }, { 279, 4, 8 } };
    for (const TTiffEntry& Change : Changed) {
        // A change with a known tag replaces that entry, so no tag is written twice; if Changed
        // names one tag twice, the later wins.
        const auto Same = std::find_if(Entries.begin(), Entries.end(),
            [&](const TTiffEntry& Entry) { return Entry.Tag == Change.Tag; });
        if (Same != Entries.end())
            *Same = Change;
        else
            Entries.push_back(Change);
    }
    // Added tags such as 339 land at the end, and a caller may list them in any order, so the
    // ascending order is restored before writing.
    std::sort(Entries.begin(), Entries.end(),
        [](const TTiffEntry& A, const TTiffEntry& B) { return A.Tag < B.Tag; });
    return MakeTiff(Entries, Data);
}

// A 5 x 3 colour picture from cwebp -lossless, and from cwebp -q 60.
const TBytes Lossless = { 0x52, 0x49, 0x46, 0x46, 0x6a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
    0x56, 0x50, 0x38, 0x4c, 0x5d, 0x00, 0x00, 0x00, 0x2f, 0x04, 0x80, 0x00, 0x00, 0x77, 0xa0, 0x24,
    0x92, 0x24, 0xe7, 0x92, 0xca, 0x93, 0x9f, 0x1e, 0x1d, 0x1e, 0xf4, 0x42, 0x94, 0xb6, 0x8d, 0xc4,
    0x7c, 0xdb, 0x7f, 0xc8, 0x8a, 0x1e, 0x07, 0x3d, 0x50, 0x12, 0x49, 0x92, 0x73, 0xc9, 0xbf, 0x9a,
    0x53, 0x94, 0x1e, 0x1d, 0x1e, 0xf4, 0x60, 0xfe, 0x23, 0x25, 0x47, 0x84, 0xca, 0x02, 0xa8, 0x2c,
    0x80, 0xbb, 0x03, 0x00, 0xdc, 0x1d, 0x40, 0x65, 0x01, 0xbc, 0x7d, 0xfe, 0x7f, 0x50, 0x14, 0xdb,
    0x06, 0xf5, 0x9e, 0xdf, 0xce, 0x4a, 0x28, 0x15, 0x74, 0x53, 0x41, 0x28, 0xb1, 0x22, 0xfa, 0x1f,
    0xbf, 0x71, 0x2d, 0x53, 0x09, 0x00 };
const TBytes Lossy = { 0x52, 0x49, 0x46, 0x46, 0x68, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56,
    0x50, 0x38, 0x20, 0x5c, 0x00, 0x00, 0x00, 0xd0, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x05, 0x00, 0x03,
    0x00, 0x02, 0x80, 0x42, 0x25, 0xb0, 0x02, 0x74, 0x01, 0x0e, 0xfe, 0x03, 0x8e, 0x00, 0x00, 0xfb,
    0xbd, 0xc7, 0xc5, 0xfd, 0xed, 0x04, 0xb1, 0x08, 0x4e, 0xa9, 0x16, 0x3e, 0x4d, 0x27, 0x99, 0xc6,
    0x17, 0xfb, 0x8f, 0xef, 0xe7, 0xb1, 0xf6, 0x11, 0x0d, 0xaf, 0xe4, 0xf7, 0x9f, 0xff, 0x27, 0x26,
    0x59, 0xbf, 0x87, 0xb4, 0x18, 0xf9, 0xff, 0x43, 0x3b, 0x38, 0x59, 0xf2, 0x3f, 0xd6, 0x51, 0xff,
    0xa7, 0x9c, 0x53, 0xf5, 0xbf, 0xd0, 0xff, 0xc1, 0xc9, 0x8a, 0x8e, 0x9f, 0x9a, 0x2d, 0xd0, 0xb1,
    0xa0, 0x00, 0x00 };

TBytes Chunk(const char* Kind, const TBytes& Data)
{
    // Kind must have at least four characters; just the first four are taken.
    TBytes Out(Kind, Kind + 4);
    Put32(Out, static_cast<std::uint32_t>(Data.size()));
    Out.insert(Out.end(), Data.begin(), Data.end());
    // RIFF chunks start at even offsets. The fill byte is not counted in the size written above:
    // three bytes of data give size 3 and a chunk of 8 + 3 + 1 = 12 bytes.
    if (Data.size() % 2)
        Out.push_back(0);
    return Out;
}

// Only joins the parts, so each must already carry its header and fill byte, and one part may hold
// several chunks in a row.
TBytes Riff(const std::vector<TBytes>& Chunks)
{
    TBytes Body = { 'W', 'E', 'B', 'P' };
    for (const TBytes& Part : Chunks)
        Body.insert(Body.end(), Part.begin(), Part.end());
    TBytes Out = { 'R', 'I', 'F', 'F' };
    // The size counts the letters WEBP and the chunks but not the 8 bytes before them: a lone VP8X
    // chunk of 18 bytes gives 22 in a file of 30.
    Put32(Out, static_cast<std::uint32_t>(Body.size()));
    Out.insert(Out.end(), Body.begin(), Body.end());
    return Out;
}

// VP8X's ten bytes: the flags, three reserved, the canvas sides less one in 24 bits each.
TBytes Vp8x(std::uint8_t Flags, std::uint32_t Width, std::uint32_t Height)
{
    TBytes Out = { Flags, 0, 0, 0 };
    // Lowest byte first. A width of 70000 is stored as 69999, hex 01116F, so as 6F 11 01. A side
    // of 0 would wrap round to the greatest value.
    for (const std::uint32_t Side : { Width - 1, Height - 1 })
        for (int Shift = 0; Shift < 24; Shift += 8)
            Out.push_back(static_cast<std::uint8_t>(Side >> Shift));
    return Out;
}

// ANMF's sixteen bytes of placement (offsets halved, sides less one, duration, flags) and its
// sub-chunks.
TBytes Anmf(std::uint32_t Left, std::uint32_t Top, std::uint32_t Width, std::uint32_t Height,
    const TBytes& Frame)
{
    TBytes Out;
    // Five values of three bytes make 15, and the flags byte below is the sixteenth. Offsets are
    // stored in units of two pixels, so an odd Left or Top is rounded down.
    for (const std::uint32_t Value : { Left / 2, Top / 2, Width - 1, Height - 1, 100u })
        for (int Shift = 0; Shift < 24; Shift += 8)
            Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
    Out.push_back(0);
    Out.insert(Out.end(), Frame.begin(), Frame.end());
    return Out;
}

// Without the 12 bytes of RIFF header, what remains is a whole chunk with its own header, ready
// for Riff or Anmf. It must stay below Lossless, as globals of one file are initialised in the
// order they are defined.
const TBytes Vp8lChunk(Lossless.begin() + 12, Lossless.end());

TEST(TiffReader, RefusalsCarryTheirReason)
{
    struct TCase {
        const char* Name;
        TBytes File;
        const char* Message;
        std::string Reason;
        // Only the band of tiles needs another window. Its 1000 columns of 8 bytes over 65520 rows
        // come to 499 MiB, but the default 500 columns would need just under 250 MiB and stay
        // below the cap.
        TPictureWindow Keep = { 500, 500 };
    };
    // The expected figures follow from the entries. Rows: 65535 pixels of 40 samples of 8 bytes
    // are 20971200 bytes. Tiles: 4112 x 4112 samples of 4 bytes are 67634176. Last strip: the data
    // starts at byte 122 and has 8 bytes, so the file ends at 130, while a count of 9 claims bytes
    // up to 131.
    const std::vector<TCase> Cases = {
        { "header cut", TBytes { 'I', 'I', 42, 0, 8, 0, 0 }, SReadError,
            "the file has 7 bytes, fewer than the 8 of the TIFF header" },
        { "directory past the end", TBytes { 'I', 'I', 42, 0, 200, 0, 0, 0 }, SReadError,
            "the file ends at byte 8, inside the TIFF data" },
        { "width 70000", GreyTiff({ { 256, 4, 70000 } }), SInvalidBitmap,
            "width 70000 is not 1 to 65535" },
        { "height 65536", GreyTiff({ { 257, 4, 65536 } }), SInvalidBitmap,
            "height 65536 is not 1 to 65535" },
        { "CMYK", GreyTiff({ { 262, 3, 5 }, { 277, 3, 4 } }), SInvalidBitmap,
            "CMYK (separated) pictures are not read" },
        { "Lab", GreyTiff({ { 262, 3, 8 } }), SInvalidBitmap,
            "pictures of photometric interpretation 8 are not read" },
        { "YCbCr not JPEG", GreyTiff({ { 262, 3, 6 }, { 277, 3, 3 } }), SInvalidBitmap,
            "YCbCr samples are read only when JPEG-compressed" },
        { "12-bit grey", GreyTiff({ { 258, 3, 12 } }), SInvalidBitmap,
            "grey samples of 12 bits, unsigned integer, are not read" },
        { "16-bit float", GreyTiff({ { 258, 3, 16 }, { 339, 3, 3 } }), SInvalidBitmap,
            "grey samples of 16 bits, floating-point, are not read" },
        { "complex integers", GreyTiff({ { 258, 3, 16 }, { 339, 3, 5 } }), SInvalidBitmap,
            "grey samples of 16 bits, untyped or complex, are not read" },
        { "4-bit RGB", GreyTiff({ { 262, 3, 2 }, { 277, 3, 3 }, { 258, 3, 4 } }), SInvalidBitmap,
            "RGB samples of 4 bits, unsigned integer, are not read" },
        { "palette without a colour map", GreyTiff({ { 262, 3, 3 }, { 258, 3, 4 } }),
            SInvalidBitmap, "libtiff: TIFF directory is missing required \"Colormap\" field" },
        { "compression unknown", GreyTiff({ { 259, 3, 12345 } }), SInvalidBitmap,
            "compression 12345 is not one this libtiff decodes" },
        { "rows over the cap",
            GreyTiff({ { 256, 4, 65535 }, { 258, 3, 64 }, { 339, 3, 3 }, { 277, 3, 40 } }),
            SInvalidBitmap, "rows of 20971200 bytes, over the cap of 16777216" },
        { "tiles over the cap",
            GreyTiff({ { 322, 4, 4112 }, { 323, 4, 4112 }, { 324, 4, 200 }, { 325, 4, 8 },
                { 258, 3, 32 }, { 339, 3, 3 } }),
            SInvalidBitmap, "tiles of 67634176 bytes, over the cap of 67108864" },
        { "a band of tiles over the cap",
            GreyTiff({ { 256, 4, 1000 }, { 257, 4, 65535 }, { 322, 4, 16 }, { 323, 4, 65520 },
                { 324, 4, 200 }, { 325, 4, 8 }, { 258, 3, 64 }, { 339, 3, 3 } }),
            SInvalidBitmap,
            "a band of tiles 65520 rows high needs 499 MiB for the kept columns, over the cap "
            "of 256 MiB",
            { 65535, 65535 } },
        { "strip past the end", GreyTiff({ { 259, 3, 5 }, { 279, 4, 9 } }), SReadError,
            "the file ends at byte 130, inside strip 0 (bytes 122 to 131)" },
    };
    for (const TCase& Case : Cases) {
        const TOutcome Outcome = OutcomeOf(ReadTiff, Case.File, Case.Keep);
        // A file that is read after all gives an empty message and fails here. The case's name
        // tells which one, and the loop goes on to the rest.
        EXPECT_EQ(Outcome.Message, Case.Message) << Case.Name;
        EXPECT_EQ(Outcome.Reason, Case.Reason) << Case.Name;
    }
}

TEST(WebpReader, RefusalsCarryTheirReason)
{
    struct TCase {
        const char* Name;
        TBytes File;
        const char* Message;
        std::string Reason;
    };
    TBytes Noise = Lossless;
    // The first 25 bytes stay: 12 of RIFF header, 8 of chunk header and the 5 of the VP8L header
    // with the sides. The picture thus still claims 5 x 3, and the refusal has to come from
    // decoding.
    std::fill(Noise.begin() + 25, Noise.end(), 0xA5);
    TBytes Empty;
    // The <= makes one chunk more than the cap, each a bare 8-byte header of size 0.
    for (std::uint32_t I = 0; I <= MaxWebpChunks; ++I)
        Empty.insert(Empty.end(), { 'X', 'Y', 'Z', 'W', 0, 0, 0, 0 });
    const TBytes ManyChunks = Riff({ Chunk("VP8X", Vp8x(0, 5, 3)), Empty });
    // Flag 2 in VP8X marks an animation, which sends the reader to ANMF frames and not to a
    // picture chunk at the top. In the frame outside the canvas, 2 + 5 = 7 columns exceed the
    // canvas width of 6. The cut at 16 falls inside the first chunk's header, the one at 60 inside
    // its data.
    const std::vector<TCase> Cases = {
        { "header cut", TBytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E' }, SReadError,
            "the file has 10 bytes, fewer than the 12 of the RIFF header" },
        { "not WEBP", TBytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ' }, SInvalidBitmap,
            "the file does not start with a RIFF header of kind WEBP" },
        { "first chunk of another kind", Riff({ Chunk("ICCP", { 1, 2 }), Vp8lChunk }),
            SInvalidBitmap, "the first chunk is neither picture data nor VP8X" },
        { "short VP8X", Riff({ Chunk("VP8X", { 0, 0, 0, 0 }), Vp8lChunk }), SInvalidBitmap,
            "a VP8X chunk of 4 bytes, not 10" },
        { "no picture", Riff({ Chunk("VP8X", Vp8x(0, 5, 3)) }), SInvalidBitmap,
            "no picture data (VP8 or VP8L chunk)" },
        { "animation without frames", Riff({ Chunk("VP8X", Vp8x(2, 5, 3)), Vp8lChunk }),
            SInvalidBitmap, "an animation without frames" },
        { "frame without picture",
            Riff({ Chunk("VP8X", Vp8x(2, 5, 3)),
                Chunk("ANMF", Anmf(0, 0, 5, 3, Chunk("ALPH", { 0, 1, 2 }))) }),
            SInvalidBitmap, "the first frame holds no picture data" },
        { "short ANMF", Riff({ Chunk("VP8X", Vp8x(2, 5, 3)), Chunk("ANMF", TBytes(8, 0)) }),
            SInvalidBitmap, "an ANMF chunk of 8 bytes" },
        { "canvas of other sides", Riff({ Chunk("VP8X", Vp8x(0, 6, 3)), Vp8lChunk }),
            SInvalidBitmap, "the picture data is 5 x 3, its canvas 6 x 3" },
        { "frame of other sides",
            Riff({ Chunk("VP8X", Vp8x(2, 9, 9)), Chunk("ANMF", Anmf(0, 0, 4, 3, Vp8lChunk)) }),
            SInvalidBitmap, "the picture data is 5 x 3, its frame 4 x 3" },
        { "frame outside the canvas",
            Riff({ Chunk("VP8X", Vp8x(2, 6, 4)), Chunk("ANMF", Anmf(2, 0, 5, 3, Vp8lChunk)) }),
            SInvalidBitmap, "the first frame reaches outside the canvas" },
        { "canvas 70000 wide",
            Riff({ Chunk("VP8X", Vp8x(2, 70000, 4)), Chunk("ANMF", Anmf(0, 0, 5, 3, Vp8lChunk)) }),
            SInvalidBitmap, "width 70000 is not 1 to 65535" },
        { "damaged data", Noise, SInvalidBitmap, "libwebp: bitstream error" },
        { "too many chunks", ManyChunks, SInvalidBitmap, "more than 65536 chunks" },
        { "cut before the picture", TBytes(Lossless.begin(), Lossless.begin() + 16), SReadError,
            "the file ends at byte 16, before the picture data" },
        { "cut in the data", TBytes(Lossless.begin(), Lossless.begin() + 60), SReadError,
            "the file ends at byte 60, inside the picture data" },
    };
    for (const TCase& Case : Cases) {
        const TOutcome Outcome = OutcomeOf(ReadWebp, Case.File);
        EXPECT_EQ(Outcome.Message, Case.Message) << Case.Name;
        EXPECT_EQ(Outcome.Reason, Case.Reason) << Case.Name;
    }
}

// The kept pixels row by row, fill bytes left out.
TBytes PixelsOf(const TPicture& Image)
{
    TBytes Out;
    // Rows lie Stride() bytes apart, and the first Width bytes of each are taken, one byte a
    // pixel. The fill is left out so that its content cannot decide a comparison.
    for (int Row = 0; Row < Image.Height; ++Row)
        Out.insert(Out.end(),
            Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Image.Stride()) * Row,
            Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Image.Stride()) * Row + Image.Width);
    return Out;
}

// Every cut either ends in a read error or, when it falls below the data the kept window needs,
// reads the same picture.
TEST(TiffAndWebpReaders, EveryPrefixEndsInAReadErrorOrTheSamePicture)
{
    // At 20 columns the picture reaches past the first 16-column tile. The plain strip tags stay
    // beside the four tile tags, which makes 13 entries, so 273 and 324 both point to byte 170.
    const TBytes Tiled = GreyTiff({ { 256, 4, 20 }, { 257, 4, 3 }, { 322, 4, 16 }, { 323, 4, 16 },
                                      { 324, 4, DataOffset }, { 325, 4, 512 } },
        TBytes(512, 9));
    struct TCase {
        const char* Name;
        TBytes File;
    };
    for (const TCase& Case : { TCase { "TIFF", GreyTiff() }, TCase { "tiled TIFF", Tiled },
             TCase { "lossless WebP", Lossless }, TCase { "lossy WebP", Lossy } }) {
        // The whole file must read: an exception here is outside the try and fails the test.
        const TPicture Whole = ReadPicture(Case.File);
        // From the empty file up to one byte short of the whole, so cuts inside the signature are
        // tried as well.
        for (std::size_t Size = 0; Size < Case.File.size(); ++Size) {
            const TBytes Prefix(
                Case.File.begin(), Case.File.begin() + static_cast<std::ptrdiff_t>(Size));
            try {
                const TPicture Cut = ReadPicture(Prefix);
                EXPECT_EQ(PixelsOf(Cut), PixelsOf(Whole)) << Case.Name << " cut at " << Size;
            } catch (const EBitmapError& Error) {
                // A cut file must be reported as a read error; being called an invalid picture
                // fails the test, since what is there is right as far as it goes.
                EXPECT_STREQ(Error.what(), SReadError)
                    << Case.Name << " cut at " << Size << ": " << Error.Reason();
            }
        }
    }
}

TEST(TiffAndWebpReaders, ASourceFailingInsideALibraryComesOutAsItsOwnFailure)
{
    const TBytes Tiff = GreyTiff();
    struct TCase {
        const char* Name;
        const TBytes& File;
        // Byte 20 lies in the TIFF directory, which runs from 8 to 122; size less 3 is 127, in the
        // strip from 122 to 130; byte 40 is in the WebP chunk's data, which starts at 20.
        std::uint64_t FailFrom;
    };
    for (const TCase& Case : { TCase { "TIFF directory", Tiff, 20 },
             TCase { "TIFF strip", Tiff, Tiff.size() - 3 }, TCase { "WebP data", Lossless, 40 } }) {
        try {
            (void)ReadPicture(TFailingSource(Case.File, Case.FailFrom));
            // Reached only when a picture came back in spite of the failing source.
            ADD_FAILURE() << Case.Name << ": read";
        } catch (const EBitmapError& Error) {
            EXPECT_STREQ(Error.what(), SReadError) << Case.Name;
            // The source's own words must survive the way through the library. Only this part is
            // looked for, since the text around it may differ between readers.
            EXPECT_NE(Error.Reason().find("failed: disk"), std::string::npos)
                << Case.Name << ": " << Error.Reason();
        }
    }
}

TEST(TiffAndWebpReaders, TheKindIsToldByTheFirstBytes)
{
    // Gives OutcomeOf a callable with just the two arguments it passes, so that the kind is chosen
    // by ReadPicture and not by the test.
    const auto AnyKind
        = [](const TByteSource& Source, TPictureWindow Keep) { return ReadPicture(Source, Keep); };
    EXPECT_EQ(OutcomeOf(AnyKind, GreyTiff()), TOutcome {});
    EXPECT_EQ(OutcomeOf(AnyKind, Lossless), TOutcome {});
    // Big-endian TIFF with its directory at 200, beyond the 8 bytes there are. The reason speaks
    // of TIFF data, which shows that the MM signature led to the TIFF reader.
    TBytes BigEndian = { 'M', 'M', 0, 42, 0, 0, 0, 200 };
    EXPECT_EQ(
        OutcomeOf(AnyKind, BigEndian).Reason, "the file ends at byte 8, inside the TIFF data");
    // A file that stops inside a signature ends too early for that kind.
    for (const TBytes& Start : { TBytes { 'I', 'I' }, TBytes { 'M' }, TBytes { 'R', 'I', 'F' },
             TBytes { 'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W' } })
        EXPECT_EQ(OutcomeOf(AnyKind, Start).Message, SReadError);
    // RIFF of another kind is no WebP: the BMP reader's refusal.
    TBytes Avi = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ' };
    // Zeros bring the file to 30 bytes, more than BMP's 14-byte file header, while the letters at
    // its start stay as they are.
    Avi.resize(30);
    EXPECT_EQ(OutcomeOf(AnyKind, Avi).Reason, "the file does not start with BM");
}

} // namespace
