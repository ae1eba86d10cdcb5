// The pixel arithmetic of the relief: stretching heights to 0..255 and shading them for a
// slider level. Pure: row tables and numbers in, bytes out; no platform, no allocation.
#pragma once

#include "Kernels.h"

#include <array>
#include <cstdint>

inline constexpr int MapSize = 500;

// Round(V * 255 / Difference) evaluated as written, in 80-bit extended precision, ties to even;
// the low 8 bits of the result. 0 <= V <= Difference <= 255, Difference > 0.
std::uint8_t StretchValue(int V, int Difference);

// Shades MapSize rows of MapSize bytes: OutputRows[r][c] = ShadeValue(HeightRows[r][c], Level)
// (ShadeFormula.h) for every pixel, byte for byte, but computed exactly in integers and, where
// the processor has them, in vector instructions. The two pictures must not overlap.
void ShadeRows(const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows, int Level);

// The implementations ShadeRows chooses from at run time (Kernels.h), for tests and benchmarks:
// there is one for every kind of instructions.
using TShadeKernel = TKernel;
inline constexpr std::array AllShadeKernels
    = { TKernel::Portable, TKernel::Sse2, TKernel::Ssse3, TKernel::Avx2, TKernel::Neon };
inline bool ShadeKernelAvailable(TShadeKernel Kernel)
{
    return KernelAvailable(Kernel);
}
inline const char* ShadeKernelName(TShadeKernel Kernel)
{
    return KernelName(Kernel);
}
TShadeKernel BestShadeKernel();
void ShadeRowsWith(TShadeKernel Kernel, const std::uint8_t* const* HeightRows,
    std::uint8_t* const* OutputRows, int Level);
