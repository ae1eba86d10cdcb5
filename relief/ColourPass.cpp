// The bytes come eight at a time in one load; the lookups are the cost (a gather instruction is
// slower than single loads on the processors measured), and with vectors the eight colours are
// assembled in registers and leave in one or two stores instead of eight.
#include "ColourPass.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

void ColourTail(const std::uint8_t* In, std::uint32_t* Out, int From, int Count,
    const std::uint32_t* Colours, std::uint8_t* Keep)
{
    for (int Column = From; Column < Count; ++Column) {
        if (Keep)
            Keep[Column] = In[Column];
        Out[Column] = Colours[In[Column]];
    }
}

// Eight bytes of a row as one word, the lowest the leftmost, copied to Keep on the way when
// the picture is being kept.
inline std::uint64_t TakeEight(const std::uint8_t* In, std::uint8_t* Keep, int Column)
{
    std::uint64_t Bytes;
    std::memcpy(&Bytes, In + Column, sizeof Bytes);
    if (Keep)
        std::memcpy(Keep + Column, &Bytes, sizeof Bytes);
    return Bytes;
}

void ColourRowPortable(const std::uint8_t* In, std::uint32_t* Out, int Count,
    const std::uint32_t* Colours, std::uint8_t* Keep)
{
    int Column = 0;
    for (; Column + 8 <= Count; Column += 8) {
        const std::uint64_t Bytes = TakeEight(In, Keep, Column);
        for (int Lane = 0; Lane < 8; ++Lane)
            Out[Column + Lane] = Colours[(Bytes >> (8 * Lane)) & 0xFF];
    }
    ColourTail(In, Out, Column, Count, Colours, Keep);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ColourRowAvx2(const std::uint8_t* In, std::uint32_t* Out,
    int Count, const std::uint32_t* Colours, std::uint8_t* Keep)
{
    const auto* Table = reinterpret_cast<const int*>(Colours);
    int Column = 0;
    for (; Column + 8 <= Count; Column += 8) {
        const std::uint64_t Bytes = TakeEight(In, Keep, Column);
        __m128i Low = _mm_cvtsi32_si128(Table[Bytes & 0xFF]);
        Low = _mm_insert_epi32(Low, Table[(Bytes >> 8) & 0xFF], 1);
        Low = _mm_insert_epi32(Low, Table[(Bytes >> 16) & 0xFF], 2);
        Low = _mm_insert_epi32(Low, Table[(Bytes >> 24) & 0xFF], 3);
        __m128i High = _mm_cvtsi32_si128(Table[(Bytes >> 32) & 0xFF]);
        High = _mm_insert_epi32(High, Table[(Bytes >> 40) & 0xFF], 1);
        High = _mm_insert_epi32(High, Table[(Bytes >> 48) & 0xFF], 2);
        High = _mm_insert_epi32(High, Table[Bytes >> 56], 3);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + Column), _mm256_set_m128i(High, Low));
    }
    ColourTail(In, Out, Column, Count, Colours, Keep);
}
#endif

#if defined(__aarch64__)
void ColourRowNeon(const std::uint8_t* In, std::uint32_t* Out, int Count,
    const std::uint32_t* Colours, std::uint8_t* Keep)
{
    int Column = 0;
    for (; Column + 8 <= Count; Column += 8) {
        const std::uint64_t Bytes = TakeEight(In, Keep, Column);
        // Each colour loaded straight into its lane: no trip through a general register.
        uint32x4_t Low = vld1q_dup_u32(Colours + (Bytes & 0xFF));
        Low = vld1q_lane_u32(Colours + ((Bytes >> 8) & 0xFF), Low, 1);
        Low = vld1q_lane_u32(Colours + ((Bytes >> 16) & 0xFF), Low, 2);
        Low = vld1q_lane_u32(Colours + ((Bytes >> 24) & 0xFF), Low, 3);
        uint32x4_t High = vld1q_dup_u32(Colours + ((Bytes >> 32) & 0xFF));
        High = vld1q_lane_u32(Colours + ((Bytes >> 40) & 0xFF), High, 1);
        High = vld1q_lane_u32(Colours + ((Bytes >> 48) & 0xFF), High, 2);
        High = vld1q_lane_u32(Colours + (Bytes >> 56), High, 3);
        vst1q_u32(Out + Column, Low);
        vst1q_u32(Out + Column + 4, High);
    }
    ColourTail(In, Out, Column, Count, Colours, Keep);
}
#endif

} // namespace

bool ColourKernelAvailable(TColourKernel Kernel)
{
    return std::find(AllColourKernels.begin(), AllColourKernels.end(), Kernel)
        != AllColourKernels.end()
        && KernelAvailable(Kernel);
}

TColourKernel BestColourKernel()
{
    static const TColourKernel Best = BestKernel(AllColourKernels);
    return Best;
}

TColourRow ColourRowOf(TColourKernel Kernel)
{
    switch (Kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case TKernel::Avx2:
        return ColourRowAvx2;
#endif
#if defined(__aarch64__)
    case TKernel::Neon:
        return ColourRowNeon;
#endif
    default:
        return ColourRowPortable;
    }
}
