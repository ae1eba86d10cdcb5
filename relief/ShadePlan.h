// How one level's shading is computed exactly in integers; shared by the kernels and their
// tests only. Why the arithmetic is exact: doc/shade-plan.md.
//
// Maps to:  ShadeValue (ShadeFormula.h), round half to even, for every height at one level.
// Ours:     Table, the exact shade of every height (the portable kernel); for vector units,
//           (Base + Gain h) >> 8, a 16-bit multiply-add that rounds halves up, less one where
//           (h & CorrectMask) == CorrectMatch, the halves whose upper neighbour is odd.
// Left out: trust. Vector is set only once the multiply-add and its correction have been
//           checked against Table for all 256 heights; every kernel shades a plan without it
//           through Table.
#pragma once

#include "Shading.h"

#include <array>
#include <cstdint>

struct TShadePlan {
    std::array<std::uint8_t, 256> Table {};
    std::uint16_t Base = 0;
    std::int8_t Gain = 0; // Level - 128.
    bool Vector = false; // The multiply-add, corrected as below, gives Table for every height.
    bool Correct = false; // Some halves need the correction.
    std::uint8_t CorrectMask = 0;
    std::uint8_t CorrectMatch = 0;
};

TShadePlan MakeShadePlan(int Level);

// Finds the correction that makes Plan's multiply-add give Plan's Table, and sets Vector when
// one does.
void FitCorrection(TShadePlan& Plan);

// ShadeRowsWith for a plan made already: Kernel if the plan allows vectors, else the table.
void ShadeRowsWithPlan(TShadeKernel Kernel, const TShadePlan& Plan,
    const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);

#if defined(__x86_64__) || defined(__i386__)
void ShadeRowsSse2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
void ShadeRowsSsse3(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
void ShadeRowsAvx2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
#endif
#if defined(__aarch64__)
void ShadeRowsNeon(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
#endif
