// The arm64 vector kernel for ShadeRows: the arithmetic of ShadePlan.h in Advanced SIMD, which
// every aarch64 processor has, over the loops of ShadeLoop.h.
#include "ShadeLoop.h"

#if defined(__aarch64__)

#include <arm_neon.h>

namespace {

struct TNeon {
    static constexpr std::ptrdiff_t Lanes = 16;
    struct TConstants {
        int16x8_t Base, Gain;
        uint8x16_t Mask, Match;
    };

    static TConstants Constants(const TShadePlan& Plan)
    {
        return { vdupq_n_s16(static_cast<std::int16_t>(Plan.Base)), vdupq_n_s16(Plan.Gain),
            vdupq_n_u8(Plan.CorrectMask), vdupq_n_u8(Plan.CorrectMatch) };
    }

    template <bool Correct>
    static void Step(const TConstants& K, const std::uint8_t* In, std::uint8_t* Out)
    {
        const uint8x16_t Heights = vld1q_u8(In);
        // Widened to 16 bits and multiplied and added there, wrapping: Base + Gain h is 256
        // times the shade plus less than 256, so its high byte is the shade, and the odd bytes
        // of the two halves side by side are the 16 shades in order.
        const int16x8_t Low
            = vmlaq_s16(K.Base, vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(Heights))), K.Gain);
        const int16x8_t High
            = vmlaq_s16(K.Base, vreinterpretq_s16_u16(vmovl_high_u8(Heights)), K.Gain);
        uint8x16_t Shade = vuzp2q_u8(vreinterpretq_u8_s16(Low), vreinterpretq_u8_s16(High));
        if constexpr (Correct) // -1 where half-up rounded a half one too high.
            Shade = vaddq_u8(Shade, vceqq_u8(vandq_u8(Heights, K.Mask), K.Match));
        vst1q_u8(Out, Shade);
    }
};

} // namespace

void ShadeRowsNeon(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    shade_loop::ShadeRowsOf<TNeon>(Plan, HeightRows, OutputRows);
}

#endif
