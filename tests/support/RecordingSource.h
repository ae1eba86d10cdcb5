// A byte source that records what a reader asks of it, reads and announcements alike, so that
// a test can see in what order a reader reads and how far ahead it says what it will read.
#pragma once

#include "ByteSource.h"
#include "MakeBmp.h"

#include <cstdint>
#include <span>
#include <vector>

class TRecordingSource final : public TByteSource {
public:
    struct TCall {
        bool Hint;
        std::uint64_t Offset;
        std::uint64_t Length;
    };

    explicit TRecordingSource(const TBytes& Bytes)
        : Inner(Bytes)
    {
    }
    std::uint64_t Size() const override { return Inner.Size(); }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override
    {
        Calls.push_back({ false, Offset, Target.size() });
        return Inner.Read(Offset, Target);
    }
    void WillRead(std::uint64_t Offset, std::uint64_t Length) const override
    {
        Calls.push_back({ true, Offset, Length });
    }

    mutable std::vector<TCall> Calls;

private:
    TSpanSource Inner;
};
