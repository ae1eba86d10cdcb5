// The loops every vector shading kernel shares, written once for all of them. A kernel is a
// type with the vector width (Lanes), its constants (TConstants, made by Constants(Plan)) and
// one Step<Correct> that shades Lanes bytes. Step and Constants carry the kernel's target
// attribute and so does the one entry point that calls ShadeRowsOf; these loops carry none and
// are always inlined into that entry, where the steps are inlined in turn, so each kernel's
// code comes out as if its loops had been written out for it alone.
#pragma once

#include "ShadePlan.h"
#include "Shading.h"

#include <cstddef>
#include <cstdint>

namespace shade_loop {

static_assert(MapSize >= 32);

// A span is shaded in whole vectors: the first at its start, then from the first aligned
// output address on, and the last moved back to end at the span's end. Those overlap their
// neighbours, but every output byte depends only on its own height byte and the pictures
// don't overlap, so bytes written twice get the same value both times.
template <typename TKernel, bool Correct>
[[gnu::always_inline]] inline void ShadeSpan(const typename TKernel::TConstants& Constants,
    const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length)
{
    constexpr std::ptrdiff_t Lanes = TKernel::Lanes;
    // A copy of our own: the stores through Out could alias a referenced one, and the compiler
    // would then load every constant again for every vector.
    const typename TKernel::TConstants K = Constants;
    TKernel::template Step<Correct>(K, In, Out);
    const auto Misalignment
        = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(Out) % Lanes);
    const std::ptrdiff_t First = Misalignment == 0 ? 0 : Lanes - Misalignment;
    for (std::ptrdiff_t I = First; I + Lanes <= Length; I += Lanes)
        TKernel::template Step<Correct>(K, In + I, Out + I);
    TKernel::template Step<Correct>(K, In + Length - Lanes, Out + Length - Lanes);
}

// Rows that lie end to end in both pictures (as they do in our bitmaps, whose rows of 500
// bytes have no fill) are shaded as one span: that spares the overlapping last vector of each
// row and lets the stores run aligned.
template <typename TKernel, bool Correct>
[[gnu::always_inline]] inline void ShadeRuns(const typename TKernel::TConstants& Constants,
    const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    int First = 0;
    for (int Row = 1; Row <= MapSize; ++Row) {
        const std::ptrdiff_t Length = std::ptrdiff_t { Row - First } * MapSize;
        if (Row == MapSize || HeightRows[Row] != HeightRows[First] + Length
            || OutputRows[Row] != OutputRows[First] + Length) {
            ShadeSpan<TKernel, Correct>(Constants, HeightRows[First], OutputRows[First], Length);
            First = Row;
        }
    }
}

template <typename TKernel>
[[gnu::always_inline]] inline void ShadeRowsOf(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    const typename TKernel::TConstants Constants = TKernel::Constants(Plan);
    if (Plan.Correct)
        ShadeRuns<TKernel, true>(Constants, HeightRows, OutputRows);
    else
        ShadeRuns<TKernel, false>(Constants, HeightRows, OutputRows);
}

} // namespace shade_loop
