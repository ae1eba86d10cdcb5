// The shading formula evaluated as written, in floating point. The program shades in integers
// (ShadeRows); this is what those integers must agree with, for tests and benchmarks only.
#pragma once

#include <cstdint>

// Round(160 - Level * 0.4 + ((Height * 0.5) * (Level - 128)) / 128) evaluated as written, in
// 80-bit extended precision, ties to even; the low 8 bits. Height and Level 0..255.
std::uint8_t ShadeValue(int Height, int Level);
