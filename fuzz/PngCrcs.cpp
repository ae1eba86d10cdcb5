/*
 * Recomputes PNG chunk checksums in place: a table built at compile time lets Crc take a byte per
 * step, and Restore hops from chunk to chunk by their length fields.
 */
#include "PngCrcs.h"

#include <array>

namespace PngCrcs {

namespace {

    // Each entry is the result of shifting one byte value through eight single-bit steps, lowest
    // bit first.
    constexpr std::array<std::uint32_t, 256> MakeTable()
    {
        std::array<std::uint32_t, 256> Table {};
        for (std::uint32_t Byte = 0; Byte < 256; ++Byte) {
            std::uint32_t Value = Byte;
            for (int Bit = 0; Bit < 8; ++Bit)
                Value = (Value & 1u) != 0 ? 0xEDB88320u ^ (Value >> 1) : Value >> 1;
            Table[Byte] = Value;
        }
        return Table;
    }

    constexpr std::array<std::uint32_t, 256> Table = MakeTable();

    std::uint32_t Big32(const std::uint8_t* Bytes)
    {
        // Widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow int.
        return static_cast<std::uint32_t>(Bytes[0]) << 24
            | static_cast<std::uint32_t>(Bytes[1]) << 16 | static_cast<std::uint32_t>(Bytes[2]) << 8
            | Bytes[3];
    }

} // namespace

std::uint32_t Crc(const std::uint8_t* Data, std::size_t Size)
{
    std::uint32_t Value = 0xFFFFFFFFu;
    for (std::size_t I = 0; I < Size; ++I)
        Value = Table[(Value ^ Data[I]) & 0xFFu] ^ (Value >> 8);
    return Value ^ 0xFFFFFFFFu;
}

std::size_t Restore(std::uint8_t* Data, std::size_t Size)
{
    // A chunk: its data's length (4 bytes), its type (4), the data, the CRC of type and data (4).
    constexpr std::size_t Signature = 8, Frame = 12;
    std::size_t Set = 0;
    std::size_t At = Signature;
    // Size >= At comes first: under 8 bytes, the unsigned subtraction would wrap.
    while (Size >= At && Size - At >= Frame) {
        const std::uint32_t Length = Big32(Data + At);
        // With 33 bytes and At 8, Length may reach 13; the CRC then fills bytes 29 to 32.
        if (Length > Size - At - Frame)
            break;
        const std::uint32_t Value = Crc(Data + At + 4, std::size_t { Length } + 4);
        std::uint8_t* Field = Data + At + 8 + Length;
        for (int I = 0; I < 4; ++I)
            Field[I] = static_cast<std::uint8_t>(Value >> (24 - 8 * I));
        ++Set;
        At += Frame + Length;
    }
    return Set;
}

} // namespace PngCrcs
