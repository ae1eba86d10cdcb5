// CodecInput: what the PNG and JPEG readers' glue to their C libraries (libpng, libjpeg) shares.
// Both libraries pull their bytes through a callback and leave every failure by a longjmp, so
// no C++ exception may pass through their frames: a callback takes bytes here, an exception the
// source raised is parked here, and once the library has returned, Fail rethrows it or says
// that the file ended inside the library's data.
#pragma once

#include "ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

struct TCodecInput {
    TByteStream* Bytes = nullptr;
    // The source ended while the library wanted more.
    bool Ended = false;
    // What the source raised, to be rethrown once the library has returned.
    std::exception_ptr Pending;

    // Up to Wanted bytes, none when the source has ended or failed (Ended or Pending then says
    // which). Never throws: it is called from inside the library.
    std::span<const std::uint8_t> Take(std::size_t Wanted) noexcept;

    // After a step into the library failed: rethrows what the source raised, or refuses the
    // file as ending inside the Kind ("PNG", "JPEG") data; returns when neither happened, for
    // the reader to say what the library said.
    void FailIfInputFailed(const char* Kind) const;
};
