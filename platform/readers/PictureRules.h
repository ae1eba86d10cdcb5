// The rules every picture reader shares beside Picture.h's window and grey rule, so that a PNG,
// a JPEG or a PGM becomes heights exactly as a BMP does: the refusals and their wording, the
// caps, the stretch of 16-bit grey to bytes, bytes read in order, and kept rows announced ahead.
// Plain C++, no library.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace PictureRules {

// Every reader refuses a side over this, as the BMP header's 16-bit sides allow.
inline constexpr std::int64_t MaxSide = 65535;
// A compressed picture can claim any size in a few bytes, so what it may paint into the result
// is capped: 2^26 kept pixels (8192 x 8192), far above the 500 x 500 the program keeps.
inline constexpr std::int64_t MaxKeptPixels = std::int64_t { 1 } << 26;

[[noreturn]] void Fail(const char* Message, std::string Reason);
std::string Str(std::uint64_t Value);

// Refuses a side outside 1..MaxSide, naming it ("width", "height") as the BMP reader does.
void CheckSide(std::int64_t Value, const char* Side);

// Refuses a kept window over MaxKeptPixels for a picture whose size the file cannot vouch for.
void CheckCompressedKept(TBmpWindow Kept, const char* Kind);

// 16-bit grey samples of the kept window, row by row, become bytes spanning 0..255: each v turns
// into (v - Low) x 255 / (High - Low), rounded half to even, Low and High the window's own
// extremes. The design's stretch then changes nothing. A flat window becomes all 0, which the
// design's stretch refuses. The result has the grey-ramp table.
TBmpImage StretchGrey16(std::span<const std::uint16_t> Samples, TBmpWindow Kept);

// Bytes read in order through a window of the source, for readers that walk a file from its
// start (headers of PGM, the data a codec library pulls). Offsets are the file's.
class TByteStream {
public:
    explicit TByteStream(const TByteSource& From, std::size_t Chunk = 64 * 1024);

    std::uint64_t Size() const { return Total; }
    std::uint64_t Position() const { return Pos; }
    void Seek(std::uint64_t Offset) { Pos = Offset; }

    // The next byte, or -1 at the end of the source.
    int Next();
    // Up to Wanted bytes from the position on, at least one unless the source has ended; they
    // stay valid until the next call. The position moves past them.
    std::span<const std::uint8_t> Take(std::size_t Wanted);

private:
    bool Fill();

    const TByteSource& Source;
    std::uint64_t Total;
    std::size_t ChunkSize;
    std::uint64_t Pos = 0;
    std::uint64_t BufferStart = 0;
    std::vector<std::uint8_t> Buffer;
};

// Tells the source, a window ahead of the reads, which bytes the kept rows need: reading them one
// by one from a cold file would wait on the disk once a row. Rows close together are told as one
// span, gaps and all, since reading a gap of a few pages costs less than a request of its own;
// rows far apart are told each alone. The window is a few MiB of reading, so that a whole big
// picture is not asked for at once.
class TReadAhead {
public:
    TReadAhead(const TByteSource& Into, std::uint64_t First, std::uint64_t Stride,
        std::uint64_t Length, std::uint64_t Rows)
        : Source(Into)
        , FirstOffset(First)
        , Step(Stride)
        , RowLength(Length)
        , Count(Rows)
        , Joined(Stride - Length <= JoinGap)
    {
        const std::uint64_t Cost = Joined ? Stride : std::max<std::uint64_t>(Length, 4096);
        Half = std::max<std::uint64_t>(1, Window / 2 / std::max<std::uint64_t>(Cost, 1));
    }

    // Called before the I-th row in the file's order is read.
    void Before(std::uint64_t I)
    {
        while (Told < Count && Told < I + 2 * Half) {
            const std::uint64_t Until = std::min(Count, Told + Half);
            if (Joined)
                Source.WillRead(FirstOffset + Told * Step, (Until - 1 - Told) * Step + RowLength);
            else
                for (std::uint64_t Row = Told; Row < Until; ++Row)
                    Source.WillRead(FirstOffset + Row * Step, RowLength);
            Told = Until;
        }
    }

private:
    static constexpr std::uint64_t JoinGap = 16 * 1024;
    static constexpr std::uint64_t Window = 8 * 1024 * 1024;

    const TByteSource& Source;
    std::uint64_t FirstOffset;
    std::uint64_t Step;
    std::uint64_t RowLength;
    std::uint64_t Count;
    bool Joined;
    std::uint64_t Half = 1;
    std::uint64_t Told = 0;
};

} // namespace PictureRules
