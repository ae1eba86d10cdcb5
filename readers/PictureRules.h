// The rules every picture reader shares beside Picture.h's window and grey rule, so that a PNG,
// a JPEG or a PGM becomes heights exactly as a BMP does: the refusals and their wording, the
// caps (the stretch of deeper samples to bytes is THeightGrid's).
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
void CheckCompressedKept(TPictureWindow Kept, const char* Kind);

} // namespace PictureRules
