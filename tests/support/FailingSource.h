// A source that fails as a disk does, past a given byte: the failure a codec library's read
// callback meets must come out of the reader as it was raised, not as a library error, and
// nothing may leak or be left half done on the way out of the library's frames.
#pragma once

#include "ByteSource.h"
#include "Exceptions.h"
#include "MakeBmp.h"

#include <cstdint>
#include <span>
#include <string>

class TFailingSource final : public TByteSource {
public:
    TFailingSource(const TBytes& Data, std::uint64_t FailFrom)
        : Bytes(Data)
        , From(FailFrom)
    {
    }
    std::uint64_t Size() const override { return Bytes.size(); }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override
    {
        if (Offset + Target.size() > From)
            throw EBitmapError(
                SReadError, "reading byte " + std::to_string(Offset) + " failed: disk");
        return TSpanSource(Bytes).Read(Offset, Target);
    }

private:
    const TBytes& Bytes;
    std::uint64_t From;
};
