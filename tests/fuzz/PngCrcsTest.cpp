// The PNG fuzz target's mending of chunk CRCs (fuzz/PngCrcs.h): each whole chunk's CRC comes out
// as zlib's crc32 makes it, nothing else changes, and a cut or hostile length stops the walk.
#include "PngCrcs.h"
#include "Exceptions.h"
#include "MakePicture.h"
#include "PngReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

const TBytes Signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

void Append(TBytes& Out, const TBytes& More)
{
    Out.insert(Out.end(), More.begin(), More.end());
}

// A chunk with its CRC by zlib, and with that CRC turned wrong.
TBytes Chunk(const std::string& Type, const TBytes& Data, bool RightCrc = true)
{
    TBytes Body(Type.begin(), Type.end());
    Append(Body, Data);
    TBytes Out;
    Put32Big(Out, static_cast<std::uint32_t>(Data.size()));
    Append(Out, Body);
    const auto Crc
        = static_cast<std::uint32_t>(crc32(0, Body.data(), static_cast<uInt>(Body.size())));
    Put32Big(Out, RightCrc ? Crc : ~Crc);
    return Out;
}

TBytes Join(std::initializer_list<TBytes> Parts)
{
    TBytes Out;
    for (const TBytes& Part : Parts)
        Append(Out, Part);
    return Out;
}

TEST(PngCrcs, EachWholeChunkGetsZlibsCrcAndNothingElseChanges)
{
    const TBytes Header { 0, 0, 0, 3, 0, 0, 0, 2, 8, 0, 0, 0, 0 };
    const TBytes Long(70000, 0xA5);
    // A length one byte past the end, and the largest length, which must not wrap the walk
    // around: the walk stops at either.
    const TBytes PastEnd { 0, 0, 0, 2, 'I', 'D', 'A', 'T', 9, 0, 0, 0, 0 };
    const TBytes Huge = Join({ TBytes { 0xFF, 0xFF, 0xFF, 0xFF }, TBytes(20, 7) });
    struct TCase {
        const char* Name;
        TBytes Given;
        TBytes Expected;
        std::size_t Set;
    };
    const TCase Cases[] = {
        { "empty", {}, {}, 0 },
        { "a cut signature", { 0x89, 'P', 'N' }, { 0x89, 'P', 'N' }, 0 },
        { "the signature alone", Signature, Signature, 0 },
        { "every chunk wrong",
            Join({ Signature, Chunk("IHDR", Header, false), Chunk("tEXt", Long, false),
                Chunk("IEND", {}, false) }),
            Join({ Signature, Chunk("IHDR", Header), Chunk("tEXt", Long), Chunk("IEND", {}) }), 3 },
        { "a wrong signature is walked past alike",
            Join({ TBytes(8, 0), Chunk("IEND", {}, false) }),
            Join({ TBytes(8, 0), Chunk("IEND", {}) }), 1 },
        { "a length past the end, after a whole chunk",
            Join({ Signature, Chunk("IHDR", Header, false), PastEnd }),
            Join({ Signature, Chunk("IHDR", Header), PastEnd }), 1 },
        { "the largest length", Join({ Signature, Huge }), Join({ Signature, Huge }), 0 },
        { "bytes after the last chunk stay",
            Join({ Signature, Chunk("IEND", {}, false), TBytes { 1, 2, 3 } }),
            Join({ Signature, Chunk("IEND", {}), TBytes { 1, 2, 3 } }), 1 },
    };
    for (const TCase& Case : Cases) {
        TBytes Bytes = Case.Given;
        EXPECT_EQ(PngCrcs::Restore(Bytes.data(), Bytes.size()), Case.Set) << Case.Name;
        EXPECT_EQ(Bytes, Case.Expected) << Case.Name;
    }
}

// What the mending is for: a file the reader refuses for its CRCs reads, once mended, as the
// file did before they were broken; the reader itself still refuses a wrong CRC.
TEST(PngCrcs, AMendedFileReadsAsTheFileDidBeforeItsCrcsWentWrong)
{
    TPngLayout Layout;
    Layout.Width = 3;
    Layout.Height = 2;
    Layout.Scanlines = { 0, 10, 20, 30, 0, 40, 50, 60 };
    const TBytes Good = MakePng(Layout);
    TBytes Broken = Good;
    for (std::size_t At = 8; At + 12 <= Broken.size();) {
        const std::size_t Length = std::size_t { Broken[At] } << 24
            | std::size_t { Broken[At + 1] } << 16 | std::size_t { Broken[At + 2] } << 8
            | Broken[At + 3];
        Broken[At + 8 + Length] ^= 0x01;
        At += 12 + Length;
    }
    EXPECT_THROW((void)ReadPng(TSpanSource(Broken)), EBitmapError);
    ASSERT_EQ(PngCrcs::Restore(Broken.data(), Broken.size()), 3u);
    EXPECT_EQ(Broken, Good);
    const TPicture Picture = ReadPng(TSpanSource(Broken));
    EXPECT_EQ(Picture.Width, 3);
    EXPECT_EQ(Picture.Height, 2);
    EXPECT_EQ(Picture.Pixels[Picture.Stride() + 2], 60);
}

} // namespace
