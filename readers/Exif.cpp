/*
 * Finds the orientation in a TIFF block by walking the entries of its first directory. The leading
 * bytes settle the byte order, TReader reads each number in that order within the block's bounds,
 * and the first entry with the orientation tag decides the result. A check that fails on the way
 * gives TOrientation::AsStored.
 */
#include "Exif.h"

namespace {

constexpr std::uint16_t OrientationTag = 274;
constexpr std::uint16_t TypeShort = 3;
constexpr std::uint16_t TypeLong = 4;

class TReader {
public:
    TReader(std::span<const std::uint8_t> Of, bool Big)
        : Bytes(Of)
        , BigEndian(Big)
    {
    }

    // The value at Offset, or nothing when any of its bytes is outside the block.
    bool U16(std::uint64_t Offset, std::uint32_t& Value) const
    {
        if (Offset > Bytes.size() || Bytes.size() - Offset < 2)
            return false;
        const std::uint8_t* P = Bytes.data() + Offset;
        Value = BigEndian ? (std::uint32_t { P[0] } << 8 | P[1])
                          : (std::uint32_t { P[1] } << 8 | P[0]);
        return true;
    }

    bool U32(std::uint64_t Offset, std::uint32_t& Value) const
    {
        std::uint32_t High = 0;
        std::uint32_t Low = 0;
        // The high half comes first in a big-endian block and second in a little-endian one:
        // little-endian bytes 8, 0, 0, 0 give Low 8 and High 0, so the value is 8.
        if (!U16(Offset + (BigEndian ? 0 : 2), High) || !U16(Offset + (BigEndian ? 2 : 0), Low))
            return false;
        Value = High << 16 | Low;
        return true;
    }

private:
    std::span<const std::uint8_t> Bytes;
    bool BigEndian;
};

} // namespace

TOrientation ExifOrientation(std::span<const std::uint8_t> Tiff)
{
    if (Tiff.size() < 8)
        return TOrientation::AsStored;
    const bool Little = Tiff[0] == 'I' && Tiff[1] == 'I' && Tiff[2] == 42 && Tiff[3] == 0;
    const bool Big = Tiff[0] == 'M' && Tiff[1] == 'M' && Tiff[2] == 0 && Tiff[3] == 42;
    if (!Little && !Big)
        return TOrientation::AsStored;
    const TReader Read(Tiff, Big);
    std::uint32_t Directory = 0;
    std::uint32_t Count = 0;
    if (!Read.U32(4, Directory) || !Read.U16(Directory, Count))
        return TOrientation::AsStored;
    // Each entry is 12 bytes: tag, type, count and a value that fits in 4 bytes in place. The
    // count is bounded by the block, as every entry is read through the checks above.
    for (std::uint32_t I = 0; I < Count; ++I) {
        // Entries follow the 2-byte count: with the directory at 8, entry 0 starts at 10 and entry
        // 1 at 22. In 64 bits the sum cannot wrap, even for a directory near 2^32.
        const std::uint64_t Entry = std::uint64_t { Directory } + 2 + 12 * std::uint64_t { I };
        std::uint32_t Tag = 0;
        std::uint32_t Type = 0;
        std::uint32_t Values = 0;
        if (!Read.U16(Entry, Tag) || !Read.U16(Entry + 2, Type) || !Read.U32(Entry + 4, Values))
            return TOrientation::AsStored;
        if (Tag != OrientationTag)
            continue;
        std::uint32_t Value = 0;
        // A short lies in the first two of the four value bytes in either byte order, so the type
        // picks the read: big-endian bytes 0, 6, 0, 0 are 6 through U16 but 393216 through U32.
        const bool Got = Values >= 1
            && ((Type == TypeShort && Read.U16(Entry + 8, Value))
                || (Type == TypeLong && Read.U32(Entry + 8, Value)));
        if (!Got || Value < 1 || Value > 8)
            return TOrientation::AsStored;
        return static_cast<TOrientation>(Value);
    }
    return TOrientation::AsStored;
}
