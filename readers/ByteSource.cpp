/*
 * Copies bytes from a given offset out of a buffer or an open file, and serves them in order
 * through a buffered window. Both Read methods fill the whole target or return false, and a
 * failing pread raises EBitmapError. TByteStream sits on either source: Take hands out what the
 * window still holds and has Fill load the next chunk at Pos once that is used up, while Next is a
 * Take of one byte.
 */
#include "ByteSource.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

bool TSpanSource::Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const
{
    // Subtracting after the first test cannot wrap, as Offset + Target.size() could. With 10
    // bytes, offset 8 and a target of 3, 3 > 2 refuses the read.
    if (Offset > Bytes.size() || Target.size() > Bytes.size() - Offset)
        return false;
    std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset), Target.size(), Target.begin());
    return true;
}

bool TFileSource::Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const
{
    std::size_t Done = 0;
    while (Done < Target.size()) {
        const ssize_t Got = ::pread(
            Fd, Target.data() + Done, Target.size() - Done, static_cast<off_t>(Offset + Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0) {
            const int Error = errno;
            throw EBitmapError(SReadError,
                "reading byte " + std::to_string(Offset + Done)
                    + " failed: " + std::strerror(Error));
        }
        if (Got == 0)
            return false;
        Done += static_cast<std::size_t>(Got);
    }
    return true;
}

void TFileSource::WillRead(std::uint64_t Offset, std::uint64_t Length) const
{
    // The kernel reads at most its read-ahead size for one call, which may be as little as
    // 128 KiB, so a longer span is told in pieces of that size.
    constexpr std::uint64_t Piece = 128 * 1024;
    if (Offset >= Bytes)
        return;
    // Clamping Length before the addition keeps End within the size known at the open. A span of
    // 300 KiB is then told as 128, 128 and 44 KiB.
    const std::uint64_t End = Offset + std::min(Length, Bytes - Offset);
    for (std::uint64_t At = Offset; At < End; At += Piece)
        (void)::posix_fadvise(Fd, static_cast<off_t>(At),
            static_cast<off_t>(std::min(Piece, End - At)), POSIX_FADV_WILLNEED);
}

TByteStream::TByteStream(const TByteSource& From, std::size_t Chunk)
    : Source(From)
    , Total(From.Size())
    , ChunkSize(Chunk)
{
}

bool TByteStream::Fill()
{
    if (Pos >= Total)
        return false;
    const std::uint64_t Size = std::min<std::uint64_t>(ChunkSize, Total - Pos);
    Buffer.resize(static_cast<std::size_t>(Size));
    if (!Source.Read(Pos, Buffer))
        throw EBitmapError(SReadError,
            "the file ended while byte " + std::to_string(Pos) + " was read: it shrank");
    BufferStart = Pos;
    return true;
}

int TByteStream::Next()
{
    const std::span<const std::uint8_t> Byte = Take(1);
    return Byte.empty() ? -1 : Byte[0];
}

std::span<const std::uint8_t> TByteStream::Take(std::size_t Wanted)
{
    // Seek moves only Pos, so the window may lie on either side of it; the first test also keeps
    // the subtraction from wrapping. A new stream has an empty buffer, and 0 >= 0 loads the first
    // chunk.
    if (Pos < BufferStart || Pos - BufferStart >= Buffer.size())
        if (!Fill())
            return {};
    const auto At = static_cast<std::size_t>(Pos - BufferStart);
    const std::size_t Length = std::min(Wanted, Buffer.size() - At);
    Pos += Length;
    return { Buffer.data() + At, Length };
}
