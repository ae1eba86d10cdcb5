// TByteSource: where a picture reader's bytes come from, a buffer or a file read where the
// bytes lie, so that a reader asks only for what it decodes and never holds a whole file.
// Maps to: nothing in Qt (QIODevice would do, but readers stay plain C++ for the fuzzer).
// Ours:    the sources (TSpanSource, a buffer; TFileSource, an open file read with pread) and the
//          two ways readers take bytes from them: TByteStream, in order from the start, and
//          TReadAhead, which says ahead which bytes the kept rows need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // How many bytes there are, as known when reading starts.
    virtual std::uint64_t Size() const = 0;
    // Fills Target with the bytes from Offset on. False when the source ends first; a source
    // that fails otherwise raises EBitmapError(SReadError) with the system's reason.
    virtual bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const = 0;
    // Says that these bytes will be read soon, so that a source which must wait for its bytes
    // can fetch them all at once instead of one read at a time. Only a hint: it never fails.
    virtual void WillRead(std::uint64_t Offset, std::uint64_t Length) const
    {
        (void)Offset;
        (void)Length;
    }
};

class TSpanSource final : public TByteSource {
public:
    explicit TSpanSource(std::span<const std::uint8_t> Data)
        : Bytes(Data)
    {
    }
    std::uint64_t Size() const override { return Bytes.size(); }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override;

private:
    std::span<const std::uint8_t> Bytes;
};

// An open file, read with pread rather than a mapping: a file cut short under a mapping would
// end the process with SIGBUS, while pread just returns fewer bytes. The descriptor stays the
// caller's.
class TFileSource final : public TByteSource {
public:
    TFileSource(int Descriptor, std::int64_t Length)
        : Fd(Descriptor)
        , Bytes(Length > 0 ? static_cast<std::uint64_t>(Length) : 0)
    {
    }

    // The size at the open: the file may shrink or grow while we read, and only what pread
    // returned is ever handed on.
    std::uint64_t Size() const override { return Bytes; }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override;
    // Asks the kernel to read the span into the page cache meanwhile: a cold file's scattered
    // rows then come in together rather than each in a wait of its own.
    void WillRead(std::uint64_t Offset, std::uint64_t Length) const override;

private:
    int Fd;
    std::uint64_t Bytes;
};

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
