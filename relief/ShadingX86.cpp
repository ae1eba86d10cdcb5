// The x86 vector kernels for ShadeRows; the arithmetic they share is explained in ShadePlan.h
// and the loops are ShadeLoop.h's. Each step, its constants and its entry point carry their own
// target attribute, so the file builds for plain x86-64 and the AVX2 kernel runs only where
// BestShadeKernel found AVX2.
#include "ShadeLoop.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// Without a byte multiply the even bytes of each 16-bit lane are masked out and the odd ones
// shifted down, and each half is multiplied on its own.
struct TSse2 {
    static constexpr std::ptrdiff_t Lanes = 16;
    struct TConstants {
        __m128i Base, Gain, LowBytes, HighBytes, Mask, Match;
    };

    __attribute__((target("sse2"))) static TConstants Constants(const TShadePlan& Plan)
    {
        return { _mm_set1_epi16(static_cast<short>(Plan.Base)), _mm_set1_epi16(Plan.Gain),
            _mm_set1_epi16(0x00FF), _mm_set1_epi16(static_cast<short>(0xFF00)),
            _mm_set1_epi8(static_cast<char>(Plan.CorrectMask)),
            _mm_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    }

    template <bool Correct>
    __attribute__((target("sse2"))) static void Step(
        const TConstants& K, const std::uint8_t* In, std::uint8_t* Out)
    {
        const __m128i Heights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In));
        const __m128i Even
            = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(Heights, K.LowBytes), K.Gain), K.Base);
        const __m128i Odd
            = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(Heights, 8), K.Gain), K.Base);
        __m128i Shade = _mm_or_si128(_mm_srli_epi16(Even, 8), _mm_and_si128(Odd, K.HighBytes));
        if constexpr (Correct) // -1 where half-up rounded a half one too high.
            Shade = _mm_add_epi8(Shade, _mm_cmpeq_epi8(_mm_and_si128(Heights, K.Mask), K.Match));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Shade);
    }
};

// maddubs multiplies unsigned height bytes by signed gain bytes and adds neighbours, so a zero
// beside the gain picks out the even or the odd byte of each lane in one instruction. SSSE3
// has it for 16 bytes, AVX2 for 32.
inline std::uint16_t GainByte(const TShadePlan& Plan)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(Plan.Gain));
}

struct TSsse3 {
    static constexpr std::ptrdiff_t Lanes = 16;
    struct TConstants {
        __m128i Base, EvenGain, OddGain, HighBytes, Mask, Match;
    };

    __attribute__((target("ssse3"))) static TConstants Constants(const TShadePlan& Plan)
    {
        const std::uint16_t Gain = GainByte(Plan);
        return { _mm_set1_epi16(static_cast<short>(Plan.Base)),
            _mm_set1_epi16(static_cast<short>(Gain)), _mm_set1_epi16(static_cast<short>(Gain << 8)),
            _mm_set1_epi16(static_cast<short>(0xFF00)),
            _mm_set1_epi8(static_cast<char>(Plan.CorrectMask)),
            _mm_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    }

    template <bool Correct>
    __attribute__((target("ssse3"))) static void Step(
        const TConstants& K, const std::uint8_t* In, std::uint8_t* Out)
    {
        const __m128i Heights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In));
        const __m128i Even = _mm_add_epi16(_mm_maddubs_epi16(Heights, K.EvenGain), K.Base);
        const __m128i Odd = _mm_add_epi16(_mm_maddubs_epi16(Heights, K.OddGain), K.Base);
        __m128i Shade = _mm_or_si128(_mm_srli_epi16(Even, 8), _mm_and_si128(Odd, K.HighBytes));
        if constexpr (Correct)
            Shade = _mm_add_epi8(Shade, _mm_cmpeq_epi8(_mm_and_si128(Heights, K.Mask), K.Match));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Shade);
    }
};

struct TAvx2 {
    static constexpr std::ptrdiff_t Lanes = 32;
    struct TConstants {
        __m256i Base, EvenGain, OddGain, HighBytes, Mask, Match;
    };

    __attribute__((target("avx2"))) static TConstants Constants(const TShadePlan& Plan)
    {
        const std::uint16_t Gain = GainByte(Plan);
        return { _mm256_set1_epi16(static_cast<short>(Plan.Base)),
            _mm256_set1_epi16(static_cast<short>(Gain)),
            _mm256_set1_epi16(static_cast<short>(Gain << 8)),
            _mm256_set1_epi16(static_cast<short>(0xFF00)),
            _mm256_set1_epi8(static_cast<char>(Plan.CorrectMask)),
            _mm256_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    }

    template <bool Correct>
    __attribute__((target("avx2"))) static void Step(
        const TConstants& K, const std::uint8_t* In, std::uint8_t* Out)
    {
        const __m256i Heights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(In));
        const __m256i Even = _mm256_add_epi16(_mm256_maddubs_epi16(Heights, K.EvenGain), K.Base);
        const __m256i Odd = _mm256_add_epi16(_mm256_maddubs_epi16(Heights, K.OddGain), K.Base);
        __m256i Shade
            = _mm256_or_si256(_mm256_srli_epi16(Even, 8), _mm256_and_si256(Odd, K.HighBytes));
        if constexpr (Correct)
            Shade = _mm256_add_epi8(
                Shade, _mm256_cmpeq_epi8(_mm256_and_si256(Heights, K.Mask), K.Match));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), Shade);
    }
};

} // namespace

__attribute__((target("sse2"))) void ShadeRowsSse2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    shade_loop::ShadeRowsOf<TSse2>(Plan, HeightRows, OutputRows);
}

__attribute__((target("ssse3"))) void ShadeRowsSsse3(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    shade_loop::ShadeRowsOf<TSsse3>(Plan, HeightRows, OutputRows);
}

__attribute__((target("avx2"))) void ShadeRowsAvx2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    shade_loop::ShadeRowsOf<TAvx2>(Plan, HeightRows, OutputRows);
}

#endif
