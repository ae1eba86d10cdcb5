// How one level's shading is computed exactly in integers; shared by the kernels only.
//
// Scaled by 1280 the shading is an integer: 1280 * value = 204800 - 512 L + 5 h (L - 128).
// Scaled by 256 it is Base' + (L - 128) h with Base' = 40960 - 102.4 L, which is integral only
// when L is a multiple of 5. So Round-half-up is exactly (Base + (L - 128) h) >> 8 with
// Base = floor(Base' + 128), a 16-bit multiply-add that vector units do 16 or 32 at a time.
// It differs from round-half-to-even only on exact halves whose upper neighbour is odd, by
// one. Those heights turn out to be the h with (h & CorrectMask) == CorrectMatch (they sit
// at odd multiples of a power of two, and their parities alternate), so the kernels subtract
// that one byte-compare. The claim holds at every level and the kernels take it on trust; the
// shading tests check it for all 256 levels and heights.
#pragma once

#include <array>
#include <cstdint>

struct TShadePlan {
    std::array<std::uint8_t, 256> Table {}; // Exact shade for every height: the portable kernel.
    std::uint16_t Base = 0;
    std::int8_t Gain = 0; // Level - 128.
    bool Correct = false; // Some halves need the correction.
    std::uint8_t CorrectMask = 0;
    std::uint8_t CorrectMatch = 0;
};

TShadePlan MakeShadePlan(int Level);

#if defined(__x86_64__) || defined(__i386__)
void ShadeRowsSse2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
void ShadeRowsSsse3(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
void ShadeRowsAvx2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows);
#endif
