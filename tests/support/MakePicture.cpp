/*
 * Assembles PNG files from chunks and PNM files from a header and samples. MakePng wraps the
 * scanlines in stored deflate blocks and computes the checksums itself, so even a layout with
 * senseless fields has valid ones. PngLastPixelByte repeats that layout as arithmetic, so a change
 * to what MakePng writes ahead of the pixels must be made there as well.
 */
#include "MakePicture.h"

#include <array>

namespace {

// Works bit by bit, lowest bit first, without a table. The register starts as all ones and is
// inverted at the end, as PNG's chunk CRC requires.
std::uint32_t Crc32(const std::uint8_t* Data, std::size_t Size)
{
    std::uint32_t Crc = 0xFFFFFFFF;
    for (std::size_t I = 0; I < Size; ++I) {
        Crc ^= Data[I];
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = Crc & 1 ? 0xEDB88320 ^ (Crc >> 1) : Crc >> 1;
    }
    return ~Crc;
}

// Both sums are reduced after every byte, so they stay below 65521 and B fits the upper 16 bits.
// Empty data gives 1.
std::uint32_t Adler32(const TBytes& Data)
{
    std::uint32_t A = 1;
    std::uint32_t B = 0;
    for (const std::uint8_t Byte : Data) {
        A = (A + Byte) % 65521;
        B = (B + A) % 65521;
    }
    return B << 16 | A;
}

// zlib header (2), then stored blocks of up to 65535 bytes, each with a 5-byte header.
constexpr std::size_t ZlibHead = 2;
constexpr std::size_t BlockHead = 5;
constexpr std::size_t HeadBytes = 8 + 12 + 13; // signature, IHDR

} // namespace

void Put32Big(TBytes& Out, std::uint32_t Value)
{
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
}

// Type must point to at least four characters, of which the first four are used. Empty data gives
// a 12-byte chunk, as for IEND.
TBytes PngChunk(const char* Type, const TBytes& Data)
{
    TBytes Out;
    Put32Big(Out, static_cast<std::uint32_t>(Data.size()));
    TBytes Body(Type, Type + 4);
    Body.insert(Body.end(), Data.begin(), Data.end());
    Out.insert(Out.end(), Body.begin(), Body.end());
    Put32Big(Out, Crc32(Body.data(), Body.size()));
    return Out;
}

TBytes MakePng(const TPngLayout& Layout)
{
    TBytes Out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    TBytes Header;
    Put32Big(Header, Layout.Width);
    Put32Big(Header, Layout.Height);
    Header.insert(Header.end(), { Layout.Depth, Layout.ColourType, 0, 0, Layout.Interlace });
    const TBytes Ihdr = PngChunk("IHDR", Header);
    Out.insert(Out.end(), Ihdr.begin(), Ihdr.end());
    Out.insert(Out.end(), Layout.BeforeData.begin(), Layout.BeforeData.end());
    if (!Layout.Palette.empty()) {
        TBytes Entries;
        for (const std::uint32_t Colour : Layout.Palette)
            Entries.insert(Entries.end(),
                { static_cast<std::uint8_t>(Colour >> 16), static_cast<std::uint8_t>(Colour >> 8),
                    static_cast<std::uint8_t>(Colour) });
        const TBytes Plte = PngChunk("PLTE", Entries);
        Out.insert(Out.end(), Plte.begin(), Plte.end());
    }
    TBytes Zlib = { 0x78, 0x01 };
    const TBytes& Raw = Layout.Scanlines;
    std::size_t At = 0;
    // The body runs at least once, so empty scanlines still get the final block a deflate stream
    // needs. 70000 bytes give a block of 65535 and a final one of 4465.
    do {
        const std::size_t Length = std::min<std::size_t>(65535, Raw.size() - At);
        const bool Last = At + Length == Raw.size();
        Zlib.push_back(Last ? 1 : 0);
        // A stored block gives its length and then the complement, both low byte first, unlike
        // PNG's own fields.
        Zlib.insert(Zlib.end(),
            { static_cast<std::uint8_t>(Length), static_cast<std::uint8_t>(Length >> 8),
                static_cast<std::uint8_t>(~Length), static_cast<std::uint8_t>(~Length >> 8) });
        Zlib.insert(Zlib.end(), Raw.begin() + static_cast<std::ptrdiff_t>(At),
            Raw.begin() + static_cast<std::ptrdiff_t>(At + Length));
        At += Length;
    } while (At < Raw.size());
    Put32Big(Zlib, Adler32(Raw));
    const TBytes Idat = PngChunk("IDAT", Zlib);
    Out.insert(Out.end(), Idat.begin(), Idat.end());
    const TBytes Iend = PngChunk("IEND", {});
    Out.insert(Out.end(), Iend.begin(), Iend.end());
    return Out;
}

// The result counts from 0. One 8-bit grey pixel has 2 scanline bytes, so without palette or extra
// chunks it is 33 + 8 + 2 + 5 + 2 - 1 = 49.
std::size_t PngLastPixelByte(const TPngLayout& Layout)
{
    const std::size_t Palette = Layout.Palette.empty() ? 0 : 12 + 3 * Layout.Palette.size();
    // Single-block data only: the tests' pictures are small.
    return HeadBytes + Layout.BeforeData.size() + Palette + 8 + ZlibHead + BlockHead
        + Layout.Scanlines.size() - 1;
}

TBytes MakePnm(const std::string& Header, const TBytes& Samples)
{
    TBytes Out(Header.begin(), Header.end());
    Out.insert(Out.end(), Samples.begin(), Samples.end());
    return Out;
}
