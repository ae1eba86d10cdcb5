#include "PictureReader.h"

#include "JpegReader.h"
#include "PngReader.h"
#include "PnmReader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A file shorter than a signature but matching it as far as it goes goes to that reader, which
// then says that the file ends early.
bool StartsWith(std::span<const std::uint8_t> Head, std::span<const std::uint8_t> Signature)
{
    const std::size_t Length = std::min(Head.size(), Signature.size());
    return Length > 0
        && std::equal(
            Head.begin(), Head.begin() + static_cast<std::ptrdiff_t>(Length), Signature.begin());
}

} // namespace

TPictureKind KindOf(const TByteSource& Source)
{
    std::array<std::uint8_t, 8> Head {};
    const std::size_t Have = static_cast<std::size_t>(std::min<std::uint64_t>(Source.Size(), 8));
    const std::span<std::uint8_t> Bytes(Head.data(), Have);
    if (!Source.Read(0, Bytes))
        return TPictureKind::Bmp; // The BMP reader says that the file ended.
    static constexpr std::uint8_t Png[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    static constexpr std::uint8_t Jpeg[] = { 0xFF, 0xD8, 0xFF };
    if (StartsWith(Bytes, Png))
        return TPictureKind::Png;
    if (StartsWith(Bytes, Jpeg))
        return TPictureKind::Jpeg;
    // P1 to P7 are the whole family: the PNM reader reads two and names the others.
    if (Have >= 1 && Head[0] == 'P' && (Have == 1 || (Head[1] >= '1' && Head[1] <= '7')))
        return TPictureKind::Pnm;
    return TPictureKind::Bmp;
}

TBmpImage ReadPicture(const TByteSource& Source, TBmpWindow Keep)
{
    switch (KindOf(Source)) {
    case TPictureKind::Png:
        return ReadPng(Source, Keep);
    case TPictureKind::Jpeg:
        return ReadJpeg(Source, Keep);
    case TPictureKind::Pnm:
        return ReadPnm(Source, Keep);
    case TPictureKind::Bmp:
        break;
    }
    return ReadBmp(Source, Keep);
}

TBmpImage ReadPicture(std::span<const std::uint8_t> Bytes, TBmpWindow Keep)
{
    return ReadPicture(TSpanSource(Bytes), Keep);
}
