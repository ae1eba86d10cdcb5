// Vector kernels for ShadeRows; the arithmetic they share is explained in ShadePlan.h.
// Each function carries its own target attribute, so the file builds for plain x86-64 and the
// AVX2 one runs only where BestShadeKernel found AVX2.
#include "ShadePlan.h"
#include "Shading.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstddef>
#include <immintrin.h>

namespace {

// Rows that lie end to end in both pictures (as they do in our bitmaps, whose rows of 500
// bytes have no fill) are shaded as one span: that spares the overlapping last vector of each
// row and lets the stores run aligned. Lambdas and templates don't inherit target attributes,
// so this part is plain code and each kernel spells out its own span loop.
template <typename TShadeSpan>
void ForEachRun(
    const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows, TShadeSpan ShadeSpan)
{
    int First = 0;
    for (int Row = 1; Row <= MapSize; ++Row) {
        const std::ptrdiff_t Length = std::ptrdiff_t { Row - First } * MapSize;
        if (Row == MapSize || HeightRows[Row] != HeightRows[First] + Length
            || OutputRows[Row] != OutputRows[First] + Length) {
            ShadeSpan(HeightRows[First], OutputRows[First], Length);
            First = Row;
        }
    }
}

// A span is shaded in whole vectors: the first at its start, then from the first aligned
// output address on, and the last moved back to end at the span's end. Those overlap their
// neighbours, but every output byte depends only on its own height byte and the pictures
// don't overlap, so bytes written twice get the same value both times.
template <std::ptrdiff_t Lanes>
std::ptrdiff_t FirstAligned(const std::uint8_t* Out)
{
    const auto Misalignment
        = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(Out) % Lanes);
    return Misalignment == 0 ? 0 : Lanes - Misalignment;
}

static_assert(MapSize >= 32);

struct TSse2Constants {
    __m128i Base, Gain, LowBytes, HighBytes, Mask, Match;
};

template <bool Correct>
__attribute__((target("sse2"))) inline void Sse2Step(
    const TSse2Constants& K, const std::uint8_t* In, std::uint8_t* Out)
{
    const __m128i Heights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In));
    // Even bytes in the low half of each 16-bit lane, odd ones shifted down.
    const __m128i Even
        = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(Heights, K.LowBytes), K.Gain), K.Base);
    const __m128i Odd = _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(Heights, 8), K.Gain), K.Base);
    __m128i Shade = _mm_or_si128(_mm_srli_epi16(Even, 8), _mm_and_si128(Odd, K.HighBytes));
    if constexpr (Correct) // -1 where half-up rounded a half one too high.
        Shade = _mm_add_epi8(Shade, _mm_cmpeq_epi8(_mm_and_si128(Heights, K.Mask), K.Match));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Shade);
}

template <bool Correct>
__attribute__((target("sse2"))) void Sse2Span(const TSse2Constants& Constants,
    const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length)
{
    // A copy of our own: the stores through Out could alias a referenced one, and the compiler
    // would then load every constant again for every vector.
    const TSse2Constants K = Constants;
    Sse2Step<Correct>(K, In, Out);
    for (std::ptrdiff_t I = FirstAligned<16>(Out); I + 16 <= Length; I += 16)
        Sse2Step<Correct>(K, In + I, Out + I);
    Sse2Step<Correct>(K, In + Length - 16, Out + Length - 16);
}

template <bool Correct>
void Sse2Rows(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    const TSse2Constants K { _mm_set1_epi16(static_cast<short>(Plan.Base)),
        _mm_set1_epi16(Plan.Gain), _mm_set1_epi16(0x00FF),
        _mm_set1_epi16(static_cast<short>(0xFF00)),
        _mm_set1_epi8(static_cast<char>(Plan.CorrectMask)),
        _mm_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    ForEachRun(HeightRows, OutputRows,
        [&](const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length) {
            Sse2Span<Correct>(K, In, Out, Length);
        });
}

// SSSE3 has the byte multiply-add of the AVX2 kernel at half the width.
struct TSsse3Constants {
    __m128i Base, EvenGain, OddGain, HighBytes, Mask, Match;
};

template <bool Correct>
__attribute__((target("ssse3"))) inline void Ssse3Step(
    const TSsse3Constants& K, const std::uint8_t* In, std::uint8_t* Out)
{
    const __m128i Heights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In));
    const __m128i Even = _mm_add_epi16(_mm_maddubs_epi16(Heights, K.EvenGain), K.Base);
    const __m128i Odd = _mm_add_epi16(_mm_maddubs_epi16(Heights, K.OddGain), K.Base);
    __m128i Shade = _mm_or_si128(_mm_srli_epi16(Even, 8), _mm_and_si128(Odd, K.HighBytes));
    if constexpr (Correct)
        Shade = _mm_add_epi8(Shade, _mm_cmpeq_epi8(_mm_and_si128(Heights, K.Mask), K.Match));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), Shade);
}

template <bool Correct>
__attribute__((target("ssse3"))) void Ssse3Span(const TSsse3Constants& Constants,
    const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length)
{
    const TSsse3Constants K = Constants;
    Ssse3Step<Correct>(K, In, Out);
    for (std::ptrdiff_t I = FirstAligned<16>(Out); I + 16 <= Length; I += 16)
        Ssse3Step<Correct>(K, In + I, Out + I);
    Ssse3Step<Correct>(K, In + Length - 16, Out + Length - 16);
}

template <bool Correct>
void Ssse3Rows(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    // The gain beside a zero byte, as in the AVX2 kernel below.
    const auto Gain = static_cast<std::uint16_t>(static_cast<std::uint8_t>(Plan.Gain));
    const TSsse3Constants K { _mm_set1_epi16(static_cast<short>(Plan.Base)),
        _mm_set1_epi16(static_cast<short>(Gain)), _mm_set1_epi16(static_cast<short>(Gain << 8)),
        _mm_set1_epi16(static_cast<short>(0xFF00)),
        _mm_set1_epi8(static_cast<char>(Plan.CorrectMask)),
        _mm_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    ForEachRun(HeightRows, OutputRows,
        [&](const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length) {
            Ssse3Span<Correct>(K, In, Out, Length);
        });
}

struct TAvx2Constants {
    __m256i Base, EvenGain, OddGain, HighBytes, Mask, Match;
};

template <bool Correct>
__attribute__((target("avx2"))) inline void Avx2Step(
    const TAvx2Constants& K, const std::uint8_t* In, std::uint8_t* Out)
{
    const __m256i Heights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(In));
    const __m256i Even = _mm256_add_epi16(_mm256_maddubs_epi16(Heights, K.EvenGain), K.Base);
    const __m256i Odd = _mm256_add_epi16(_mm256_maddubs_epi16(Heights, K.OddGain), K.Base);
    __m256i Shade = _mm256_or_si256(_mm256_srli_epi16(Even, 8), _mm256_and_si256(Odd, K.HighBytes));
    if constexpr (Correct)
        Shade
            = _mm256_add_epi8(Shade, _mm256_cmpeq_epi8(_mm256_and_si256(Heights, K.Mask), K.Match));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out), Shade);
}

template <bool Correct>
__attribute__((target("avx2"))) void Avx2Span(const TAvx2Constants& Constants,
    const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length)
{
    // A copy of our own: the stores through Out could alias a referenced one, and the compiler
    // would then load every constant again for every vector.
    const TAvx2Constants K = Constants;
    Avx2Step<Correct>(K, In, Out);
    for (std::ptrdiff_t I = FirstAligned<32>(Out); I + 32 <= Length; I += 32)
        Avx2Step<Correct>(K, In + I, Out + I);
    Avx2Step<Correct>(K, In + Length - 32, Out + Length - 32);
}

template <bool Correct>
__attribute__((target("avx2"))) void Avx2Rows(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    // maddubs multiplies unsigned height bytes by signed gain bytes and adds neighbours, so a
    // zero beside the gain picks out the even or the odd byte of each lane in one instruction.
    const auto Gain = static_cast<std::uint16_t>(static_cast<std::uint8_t>(Plan.Gain));
    const TAvx2Constants K { _mm256_set1_epi16(static_cast<short>(Plan.Base)),
        _mm256_set1_epi16(static_cast<short>(Gain)),
        _mm256_set1_epi16(static_cast<short>(Gain << 8)),
        _mm256_set1_epi16(static_cast<short>(0xFF00)),
        _mm256_set1_epi8(static_cast<char>(Plan.CorrectMask)),
        _mm256_set1_epi8(static_cast<char>(Plan.CorrectMatch)) };
    ForEachRun(HeightRows, OutputRows,
        [&](const std::uint8_t* In, std::uint8_t* Out, std::ptrdiff_t Length) {
            Avx2Span<Correct>(K, In, Out, Length);
        });
}

} // namespace

void ShadeRowsSse2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    if (Plan.Correct)
        Sse2Rows<true>(Plan, HeightRows, OutputRows);
    else
        Sse2Rows<false>(Plan, HeightRows, OutputRows);
}

void ShadeRowsSsse3(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    if (Plan.Correct)
        Ssse3Rows<true>(Plan, HeightRows, OutputRows);
    else
        Ssse3Rows<false>(Plan, HeightRows, OutputRows);
}

void ShadeRowsAvx2(
    const TShadePlan& Plan, const std::uint8_t* const* HeightRows, std::uint8_t* const* OutputRows)
{
    if (Plan.Correct)
        Avx2Rows<true>(Plan, HeightRows, OutputRows);
    else
        Avx2Rows<false>(Plan, HeightRows, OutputRows);
}

#endif
