/*
 * Lays out BMP files field by field through two little-endian writers. MakeBmp derives its sizes
 * from its arguments and throws on a row of the wrong width, while BuildBmp checks nothing, so its
 * headers may contradict the pixels behind them. BuildBmp adds no row padding either: PadRows
 * prepares rows for it. WriteFile puts finished bytes on disk.
 */
#include "MakeBmp.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

std::vector<std::uint32_t> GreyRamp()
{
    std::vector<std::uint32_t> Ramp(256);
    for (std::uint32_t I = 0; I < 256; ++I)
        Ramp[I] = I << 16 | I << 8 | I;
    return Ramp;
}

void Put16(TBytes& Out, std::uint32_t Value)
{
    Out.push_back(static_cast<std::uint8_t>(Value));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void Put32(TBytes& Out, std::uint32_t Value)
{
    Put16(Out, Value & 0xFFFF);
    Put16(Out, Value >> 16);
}

TBytes MakeBmp(int Width, int Height, const std::vector<std::uint32_t>& Palette,
    const std::vector<TBytes>& Rows)
{
    const auto W = static_cast<std::uint32_t>(Width);
    const auto H = static_cast<std::uint32_t>(Height);
    // Rows are stored in multiples of 4 bytes: a width of 5 gives a stride of 8, so three zeros
    // follow each row.
    const std::uint32_t Stride = (W + 3) / 4 * 4;
    const auto Colours = static_cast<std::uint32_t>(Palette.size());
    // File header, info header and 4 bytes per colour: 256 colours put the pixels at byte 1078.
    const std::uint32_t Offset = 14 + 40 + 4 * Colours;

    TBytes Out;
    Out.push_back('B');
    Out.push_back('M');
    Put32(Out, Offset + Stride * H);
    Put32(Out, 0);
    Put32(Out, Offset);
    Put32(Out, 40);
    Put32(Out, W);
    Put32(Out, H);
    Put16(Out, 1);
    Put16(Out, 8);
    Put32(Out, 0);
    Put32(Out, Stride * H);
    Put32(Out, 2835);
    Put32(Out, 2835);
    Put32(Out, Colours);
    Put32(Out, 0);
    for (std::uint32_t Rgb : Palette)
        Put32(Out, Rgb & 0xFFFFFF);
    // Y is unsigned, so it is tested before it is decremented: the body sees H - 1 down to 0, and
    // a height of 0 runs no pass. Too few rows make at() throw.
    for (std::uint32_t Y = H; Y-- > 0;) {
        const TBytes& Row = Rows.at(Y);
        if (Row.size() != W)
            throw std::invalid_argument("MakeBmp: row of the wrong width");
        Out.insert(Out.end(), Row.begin(), Row.end());
        Out.resize(Out.size() + (Stride - W), 0);
    }
    return Out;
}

TBytes BuildBmp(const TBmpLayout& Layout)
{
    const bool Core = Layout.HeaderSize == 12;
    TBytes Info;
    Put32(Info, Layout.HeaderSize);
    if (Core) {
        Put16(Info, static_cast<std::uint32_t>(Layout.Width));
        Put16(Info, static_cast<std::uint32_t>(Layout.Height));
        Put16(Info, Layout.Planes);
        Put16(Info, Layout.BitCount);
    } else {
        Put32(Info, static_cast<std::uint32_t>(Layout.Width));
        Put32(Info, static_cast<std::uint32_t>(Layout.Height));
        Put16(Info, Layout.Planes);
        Put16(Info, Layout.BitCount);
        Put32(Info, Layout.Compression);
        Put32(Info, static_cast<std::uint32_t>(Layout.Pixels.size()));
        Put32(Info, 2835);
        Put32(Info, 2835);
        Put32(Info, Layout.ColoursUsed);
        Put32(Info, 0);
        if (Layout.Masks && Layout.HeaderSize >= 52)
            for (std::uint32_t Mask : *Layout.Masks)
                Put32(Info, Mask);
    }
    // Zeros fill a header longer than the fields written: with masks, 52 bytes grow to a
    // HeaderSize of 124. A size below what was written cuts nothing off.
    if (Info.size() < Layout.HeaderSize)
        Info.resize(Layout.HeaderSize, 0);
    if (Layout.Masks && Layout.HeaderSize == 40)
        for (std::uint32_t Mask : *Layout.Masks)
            Put32(Info, Mask);
    for (std::uint32_t Rgb : Layout.Palette) {
        Info.push_back(static_cast<std::uint8_t>(Rgb));
        Info.push_back(static_cast<std::uint8_t>(Rgb >> 8));
        Info.push_back(static_cast<std::uint8_t>(Rgb >> 16));
        if (!Core)
            Info.push_back(0);
    }

    const auto TableEnd = static_cast<std::uint32_t>(14 + Info.size());
    const std::uint32_t Offset = Layout.OffBits.value_or(TableEnd);
    TBytes Out { 'B', 'M' };
    // An offset short of the table's end goes into the header as given, but the pixels still
    // follow the table, so the larger of the two counts for the file size.
    Put32(Out, std::max(Offset, TableEnd) + static_cast<std::uint32_t>(Layout.Pixels.size()));
    Put32(Out, 0);
    Put32(Out, Offset);
    Out.insert(Out.end(), Info.begin(), Info.end());
    if (Offset > TableEnd)
        Out.resize(Offset, 0);
    Out.insert(Out.end(), Layout.Pixels.begin(), Layout.Pixels.end());
    return Out;
}

TBytes PadRows(const std::vector<TBytes>& Rows)
{
    TBytes Out;
    for (const TBytes& Row : Rows) {
        Out.insert(Out.end(), Row.begin(), Row.end());
        // Rounding the total length pads this row alone, because Out is already a multiple of 4
        // before each row.
        Out.resize((Out.size() + 3) / 4 * 4, 0);
    }
    return Out;
}

void WriteFile(const std::string& Path, const TBytes& Bytes)
{
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(
        reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    // A failed open shows here too, since writing to a failed stream leaves it failed.
    if (!File)
        throw std::runtime_error("cannot write " + Path);
}
