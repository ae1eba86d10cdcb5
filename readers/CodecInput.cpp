/*
 * Passes a codec library's requests on to a TByteStream and remembers the first failure, an empty
 * result or a caught exception, so that later calls to Take return nothing and FailIfInputFailed
 * can still report it.
 */
#include "CodecInput.h"

#include "Exceptions.h"
#include "PictureRules.h"

#include <string>

std::span<const std::uint8_t> TCodecInput::Take(std::size_t Wanted) noexcept
{
    if (Ended || Pending)
        return {};
    try {
        const std::span<const std::uint8_t> Got = Bytes->Take(Wanted);
        Ended = Got.empty();
        return Got;
    } catch (...) {
        Pending = std::current_exception();
        return {};
    }
}

void TCodecInput::FailIfInputFailed(const char* Kind) const
{
    if (Pending)
        std::rethrow_exception(Pending);
    if (Ended)
        PictureRules::Fail(SReadError,
            "the file ends at byte " + PictureRules::Str(Bytes->Size()) + ", inside the " + Kind
                + " data");
}
