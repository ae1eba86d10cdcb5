// Formats: every kind of picture we read, one row each. A row says how the kind is told by its
// first bytes, which reader reads it, the MIME types a desktop offers it for, and the name its
// fuzz target, seed corpus and golden table go by. The choice of reader, the fuzz targets and the
// MIME lists of the desktop entry and the metainfo all come from or are checked against this
// table, so a new kind is its reader and its row.
#pragma once

#include "ByteSource.h"
#include "Picture.h"

#include <cstddef>
#include <cstdint>
#include <span>

struct TFormat {
    // Lower case, one word: "png". The fuzz target is fuzz_<Name>reader.
    const char* Name;
    // Whether the file's first bytes (up to HeadSize, fewer when the file is shorter) are of
    // this kind. A file shorter than a signature but matching it as far as it goes is of the
    // kind, so that its reader says that it ends early.
    bool (*Matches)(std::span<const std::uint8_t> Head);
    TPicture (*Read)(const TByteSource& Source, TPictureWindow Keep);
    // The types, canonical names first, as the desktop entry lists them.
    std::span<const char* const> MimeTypes;
};

inline constexpr std::size_t HeadSize = 16;

// Every row, in the order they are tried. The last, BMP, matches anything: a file of no kind we
// read fails as a BMP that is not valid does.
std::span<const TFormat> Formats();

// The row for the source's first bytes.
const TFormat& FormatOf(const TByteSource& Source);
