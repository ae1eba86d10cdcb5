/*
 * Picks the reader for a source by comparing its first bytes with each format's signature.
 * FormatOf reads the head and returns the first entry of Table whose Matches accepts it, and that
 * entry also carries the read function and the MIME types. Table is constant and lives as long as
 * the program, so the references and spans handed out stay valid.
 */
#include "Formats.h"

#include "BmpReader.h"
#include "JpegReader.h"
#include "PngReader.h"
#include "PnmReader.h"
#include "TiffReader.h"
#include "WebpReader.h"

#include <algorithm>
#include <array>

namespace {

bool StartsWith(std::span<const std::uint8_t> Head, std::span<const std::uint8_t> Signature)
{
    // Only the bytes present are compared, so a file cut after 0x89 'P' still goes to the PNG
    // reader, which can then report the cut. An empty head matches no signature.
    const std::size_t Length = std::min(Head.size(), Signature.size());
    return Length > 0
        && std::equal(
            Head.begin(), Head.begin() + static_cast<std::ptrdiff_t>(Length), Signature.begin());
}

bool IsPng(std::span<const std::uint8_t> Head)
{
    static constexpr std::uint8_t Png[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    return StartsWith(Head, Png);
}

bool IsJpeg(std::span<const std::uint8_t> Head)
{
    static constexpr std::uint8_t Jpeg[] = { 0xFF, 0xD8, 0xFF };
    return StartsWith(Head, Jpeg);
}

// P1 to P7 are the whole family, PAM included: the PNM reader names what it does not read.
bool IsPnm(std::span<const std::uint8_t> Head)
{
    return !Head.empty() && Head[0] == 'P'
        && (Head.size() == 1 || (Head[1] >= '1' && Head[1] <= '7'));
}

// Little-endian and big-endian, classic and BigTIFF.
bool IsTiff(std::span<const std::uint8_t> Head)
{
    static constexpr std::uint8_t Tiffs[4][4]
        = { { 'I', 'I', 42, 0 }, { 'M', 'M', 0, 42 }, { 'I', 'I', 43, 0 }, { 'M', 'M', 0, 43 } };
    return std::any_of(std::begin(Tiffs), std::end(Tiffs),
        [&](const std::uint8_t(&Tiff)[4]) { return StartsWith(Head, Tiff); });
}

// "RIFF", the size of the rest, "WEBP".
bool IsWebp(std::span<const std::uint8_t> Head)
{
    static constexpr std::uint8_t Riff[] = { 'R', 'I', 'F', 'F' };
    static constexpr std::uint8_t Webp[] = { 'W', 'E', 'B', 'P' };
    // Bytes 4 to 7 hold the size and are not compared. A head of 8 bytes or fewer passes on its
    // RIFF part alone, while "WAVE" at byte 8 is turned down.
    return StartsWith(Head, Riff) && (Head.size() <= 8 || StartsWith(Head.subspan(8), Webp));
}

bool Anything(std::span<const std::uint8_t>)
{
    return true;
}

constexpr const char* PngTypes[] = { "image/png" };
constexpr const char* JpegTypes[] = { "image/jpeg" };
constexpr const char* PnmTypes[] = { "image/x-portable-bitmap", "image/x-portable-graymap",
    "image/x-portable-pixmap", "image/x-portable-anymap" };
constexpr const char* TiffTypes[] = { "image/tiff" };
constexpr const char* WebpTypes[] = { "image/webp" };
constexpr const char* BmpTypes[] = { "image/bmp", "image/x-bmp", "image/x-ms-bmp" };

// The search runs from top to bottom, so the entry with Anything has to stay last: a format placed
// after it would never be reached, and FormatOf falls back on the last entry when the head cannot
// be read.
constexpr TFormat Table[] = {
    { "png", IsPng, ReadPng, PngTypes },
    { "jpeg", IsJpeg, ReadJpeg, JpegTypes },
    { "pnm", IsPnm, ReadPnm, PnmTypes },
    { "tiff", IsTiff, ReadTiff, TiffTypes },
    { "webp", IsWebp, ReadWebp, WebpTypes },
    { "bmp", Anything, ReadBmp, BmpTypes },
};

} // namespace

std::span<const TFormat> Formats()
{
    return Table;
}

const TFormat& FormatOf(const TByteSource& Source)
{
    std::array<std::uint8_t, HeadSize> Head {};
    // A source shorter than HeadSize is asked only for the bytes it has, so a short file is still
    // matched on them instead of failing the read.
    const auto Have = static_cast<std::size_t>(std::min<std::uint64_t>(Source.Size(), HeadSize));
    const std::span<std::uint8_t> Bytes(Head.data(), Have);
    if (!Source.Read(0, Bytes))
        return Table[std::size(Table) - 1]; // The BMP reader says that the file ended.
    // The result can be dereferenced without a test against the end because Anything accepts every
    // head, an empty one included.
    return *std::find_if(std::begin(Table), std::end(Table),
        [&](const TFormat& Format) { return Format.Matches(Bytes); });
}
