// The orientation in an EXIF block: every value in both byte orders, the tag among others, and
// blocks that are cut, point outside themselves or give what no orientation is.
#include "Exif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using TBlock = std::vector<std::uint8_t>;

struct TEntry {
    std::uint16_t Tag;
    std::uint16_t Type;
    std::uint32_t Count;
    std::uint32_t Value; // In place: a SHORT in the first two bytes, a LONG in all four.
};

void Put(TBlock& To, std::uint64_t Value, int Bytes, bool Big)
{
    for (int I = 0; I < Bytes; ++I)
        To.push_back(static_cast<std::uint8_t>(Value >> (8 * (Big ? Bytes - 1 - I : I)) & 0xFF));
}

// A block with its first directory at DirectoryAt (8 when right after the header).
TBlock Block(bool Big, const std::vector<TEntry>& Entries, std::uint32_t DirectoryAt = 8)
{
    TBlock Out = Big ? TBlock { 'M', 'M', 0, 42 } : TBlock { 'I', 'I', 42, 0 };
    Put(Out, DirectoryAt, 4, Big);
    Out.resize(DirectoryAt, 0);
    Put(Out, Entries.size(), 2, Big);
    for (const TEntry& Entry : Entries) {
        Put(Out, Entry.Tag, 2, Big);
        Put(Out, Entry.Type, 2, Big);
        Put(Out, Entry.Count, 4, Big);
        if (Entry.Type == 3) {
            Put(Out, Entry.Value, 2, Big);
            Put(Out, 0, 2, Big);
        } else
            Put(Out, Entry.Value, 4, Big);
    }
    Put(Out, 0, 4, Big); // No next directory.
    return Out;
}

constexpr std::uint16_t Orientation = 274;
constexpr TEntry Width { 256, 4, 1, 640 };
constexpr TEntry Make { 271, 2, 6, 0x100 }; // ASCII, stored elsewhere.

TEST(Exif, EveryOrientationInBothByteOrders)
{
    for (const bool Big : { false, true })
        for (std::uint32_t Value = 1; Value <= 8; ++Value) {
            SCOPED_TRACE(std::string(Big ? "MM " : "II ") + std::to_string(Value));
            EXPECT_EQ(ExifOrientation(Block(Big, { Width, Make, { Orientation, 3, 1, Value } })),
                static_cast<TOrientation>(Value));
            EXPECT_EQ(ExifOrientation(Block(Big, { { Orientation, 4, 1, Value } }, 20)),
                static_cast<TOrientation>(Value))
                << "as a LONG, after a gap";
        }
}

TEST(Exif, WhatIsNoOrientationLeavesThePictureAsStored)
{
    TBlock FarDirectory = Block(false, { { Orientation, 3, 1, 6 } });
    FarDirectory[4] = 0xF0; // Points past the block.
    TBlock HugeCount = Block(true, { { Orientation, 3, 1, 6 } });
    HugeCount[8] = HugeCount[9] = 0xFF; // 65535 entries in a block of one.
    HugeCount.resize(HugeCount.size() - 4 - 12);
    TBlock BadOrder = Block(false, { { Orientation, 3, 1, 6 } });
    BadOrder[1] = 'M';
    const struct {
        const char* Name;
        TBlock Bytes;
    } Cases[] = {
        { "empty", {} },
        { "no tag", Block(false, { Width, Make }) },
        { "no entries", Block(true, {}) },
        { "value 0", Block(false, { { Orientation, 3, 1, 0 } }) },
        { "value 9", Block(true, { { Orientation, 3, 1, 9 } }) },
        { "a LONG of 65542", Block(true, { { Orientation, 4, 1, 65536 + 6 } }) },
        { "count 0", Block(false, { { Orientation, 3, 0, 6 } }) },
        { "type ASCII", Block(false, { { Orientation, 2, 2, 6 } }) },
        { "directory outside", FarDirectory },
        { "more entries than bytes", HugeCount },
        { "byte order II then MM", BadOrder },
        { "a JPEG's Exif prefix left on",
            [] {
                TBlock With { 'E', 'x', 'i', 'f', 0, 0 };
                const TBlock Rest = Block(false, { { Orientation, 3, 1, 6 } });
                With.insert(With.end(), Rest.begin(), Rest.end());
                return With;
            }() },
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(ExifOrientation(Case.Bytes), TOrientation::AsStored) << Case.Name;
}

TEST(Exif, EveryPrefixIsReadWithinItsBytes)
{
    // Cut anywhere before the whole orientation entry, the block gives none; from there on, it
    // gives the orientation. Under the sanitizers, no read passes the prefix's end.
    for (const bool Big : { false, true }) {
        const TBlock Whole = Block(Big, { Width, { Orientation, 3, 1, 8 } });
        const std::size_t EntryEnd = 8 + 2 + 2 * 12 - 2; // The value's two bytes are enough.
        for (std::size_t Size = 0; Size <= Whole.size(); ++Size) {
            const std::vector<std::uint8_t> Prefix(
                Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Size));
            EXPECT_EQ(ExifOrientation(Prefix),
                Size >= EntryEnd ? TOrientation::QuarterTurnLeft : TOrientation::AsStored)
                << Size << " bytes";
        }
    }
}

} // namespace
