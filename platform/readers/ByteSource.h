// TByteSource: where a picture reader's bytes come from, a buffer or a file read where the
// bytes lie, so that a reader asks only for what it decodes and never holds a whole file.
// Maps to: nothing in Qt (QIODevice would do, but readers stay plain C++ for the fuzzer).
#pragma once

#include <cstdint>
#include <span>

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
