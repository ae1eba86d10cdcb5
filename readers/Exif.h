// Exif: the orientation a camera or an editor stored with a picture, from the TIFF-structured
// block that JPEG (APP1 "Exif\0\0"), PNG (eXIf), TIFF and WebP (EXIF) files carry.
#pragma once

#include "Picture.h"

#include <cstdint>
#include <span>

// The orientation tag (274) of the first image file directory of Tiff, a block that starts with
// its byte order ("II*\0" or "MM\0*"). Every offset and count is checked against the block: a
// block that is cut, points outside itself, has no such tag, or gives a value other than 1 to 8
// is no orientation, and the picture is used as stored.
TOrientation ExifOrientation(std::span<const std::uint8_t> Tiff);
