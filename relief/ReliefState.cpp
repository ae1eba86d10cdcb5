/*
 * Defines the relief's shared state; bitmaps, row pointers and canvas start null, so preparation
 * must precede shading.
 */
#include "ReliefState.h"

#include "Bitmap.h"

std::string ImageFileName = "vemora.bmp";

std::unique_ptr<TBitmap> HeightBitmap;
std::unique_ptr<TBitmap> OutputBitmap;
std::array<std::uint8_t*, MapSize> HeightRows {};
std::array<std::uint8_t*, MapSize> OutputRows {};

std::int32_t SliderLevel = 0;
std::int32_t RenderState = 0;

TCanvas* ReliefCanvas = nullptr;
