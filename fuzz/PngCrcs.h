// Sets right the CRC of each whole chunk of a PNG file in place, so that the PNG fuzz target's
// mutants reach what lies behind the checksum (the chunk's meaning, the decoder) instead of
// stopping at it, while the reader keeps checking CRCs exactly as the program does: an input
// the fuzzer finds fails or crashes the same way in the program and in every replay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PngCrcs {

// The CRC-32 of PNG chunks (ISO 3309, the polynomial reflected: 0xEDB88320).
std::uint32_t Crc(const std::uint8_t* Data, std::size_t Size);

// Walks the chunks after the 8-byte signature (whatever its bytes) and writes the CRC of each
// chunk's type and data into its last four bytes. Stops at the first chunk that runs past the
// end: what follows is no chunk, so a cut input stays cut. Returns how many chunks it set.
std::size_t Restore(std::uint8_t* Data, std::size_t Size);

} // namespace PngCrcs
