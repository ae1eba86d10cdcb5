// How fast a frame's pixel work runs, side by side with copying the same bytes.
//
// Measures, in one run: a 250,000-byte memcpy; the shading formula evaluated literally for
// each pixel in extended precision; and ShadeRows with each kernel this processor has, over
// all 256 levels. A figure is the fastest of repeated batches: interruptions by the system
// only ever add time, so the fastest batch is the one closest to the work itself. The ratios to memcpy come last.
//
// --emulated, for runs under qemu-user (script/bench arm64): the kernels and memcpy alone, in
// one sweep. Emulated, only the ratios mean anything, and the literal formula's extended
// precision (quad precision in software on arm64) would take hours.
#include "Fastest.h"
#include "ShadeFormula.h"
#include "Shading.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct TMap {
    std::vector<std::uint8_t> Heights = std::vector<std::uint8_t>(MapSize * MapSize);
    std::vector<std::uint8_t> Output = std::vector<std::uint8_t>(MapSize * MapSize);
    std::array<const std::uint8_t*, MapSize> In {};
    std::array<std::uint8_t*, MapSize> Out {};

    TMap()
    {
        for (std::size_t I = 0; I < Heights.size(); ++I)
            Heights[I] = static_cast<std::uint8_t>((I * 2654435761u) >> 13);
        for (std::size_t Row = 0; Row < MapSize; ++Row) {
            In[Row] = Heights.data() + Row * MapSize;
            Out[Row] = Output.data() + Row * MapSize;
        }
    }
};

struct TLevels {
    double Mean = 0; // Mean over the levels of time / memcpy time.
    double Worst = 0;
    int WorstLevel = 0;
    double MeanMicroseconds = 0;
};

// Each level is timed three times, in three sweeps over all levels, and keeps its fastest, so
// that a slow spell of the machine longer than one level's batches doesn't make that level look
// slow. A memcpy is timed beside every level, and the ratios are taken to the median of those:
// one memcpy that happened to run fast would otherwise make its level look slow instead.
int Sweeps = 3;

template <typename TShade, typename TCopy>
TLevels OverAllLevels(TShade Shade, TCopy Copy, int Batches, int CallsPerBatch)
{
    std::array<double, 256> Time;
    Time.fill(1e300);
    std::vector<double> CopyTimes;
    for (int Sweep = 0; Sweep < Sweeps; ++Sweep)
        for (std::size_t Level = 0; Level < 256; ++Level) {
            Time[Level] = std::min(Time[Level],
                FastestMicroseconds(
                    [&] { Shade(static_cast<int>(Level)); }, Batches, CallsPerBatch));
            CopyTimes.push_back(FastestMicroseconds(Copy, 21, 20));
        }
    std::nth_element(CopyTimes.begin(),
        CopyTimes.begin() + static_cast<std::ptrdiff_t>(CopyTimes.size() / 2), CopyTimes.end());
    const double CopyTime = CopyTimes[CopyTimes.size() / 2];
    TLevels Result;
    for (std::size_t Level = 0; Level < 256; ++Level) {
        const double Ratio = Time[Level] / CopyTime;
        Result.MeanMicroseconds += Time[Level] / 256;
        Result.Mean += Ratio / 256;
        if (Ratio > Result.Worst) {
            Result.Worst = Ratio;
            Result.WorstLevel = static_cast<int>(Level);
        }
    }
    return Result;
}

} // namespace

int main(int Count, char** Arguments)
{
    const bool Emulated = Count == 2 && std::strcmp(Arguments[1], "--emulated") == 0;
    if (Count > 1 && !Emulated) {
        std::fprintf(stderr, "usage: relief_bench [--emulated]\n");
        return 2;
    }
    if (Emulated)
        Sweeps = 1;
    TMap Map;
    const std::size_t Bytes = std::size_t { MapSize } * MapSize;
    std::vector<std::uint8_t> CopyTarget(Bytes);
    const auto Copy = [&] {
        std::memcpy(CopyTarget.data(), Map.Heights.data(), Bytes);
        Consume(CopyTarget.data());
    };
    std::printf("memcpy of %zu bytes: %.2f us\n", Bytes, FastestMicroseconds(Copy, 201, 50));

    TLevels Literal;
    if (!Emulated)
        Literal = OverAllLevels(
            [&](int Level) {
                for (int Row = 0; Row < MapSize; ++Row)
                    for (int Column = 0; Column < MapSize; ++Column)
                        Map.Out[static_cast<std::size_t>(Row)][Column]
                            = ShadeValue(Map.In[static_cast<std::size_t>(Row)][Column], Level);
                Consume(Map.Output.data());
            },
            Copy, 1, 1);
    if (!Emulated)
        std::printf("literal per-pixel formula: mean %.1f us\n", Literal.MeanMicroseconds);

    std::vector<std::pair<TShadeKernel, TLevels>> Kernels;
    for (TShadeKernel Kernel : AllShadeKernels) {
        if (!ShadeKernelAvailable(Kernel))
            continue;
        const TLevels Shade = OverAllLevels(
            [&](int Level) {
                ShadeRowsWith(Kernel, Map.In.data(), Map.Out.data(), Level);
                Consume(Map.Output.data());
            },
            // The table kernel is ten times slower; fewer calls give it the same time.
            Copy, Kernel == TShadeKernel::Portable ? 5 : 21,
            Kernel == TShadeKernel::Portable ? 4 : 20);
        std::printf("ShadeRows, %s kernel: mean %.2f us\n", ShadeKernelName(Kernel),
            Shade.MeanMicroseconds);
        Kernels.emplace_back(Kernel, Shade);
    }

    std::printf("\nkernel the program uses: %s\n", ShadeKernelName(BestShadeKernel()));
    if (!Emulated)
        std::printf("ratio literal / memcpy: mean %.1fx, worst %.1fx (level %d)\n", Literal.Mean,
            Literal.Worst, Literal.WorstLevel);
    for (const auto& [Kernel, Shade] : Kernels)
        std::printf("ratio %s / memcpy: mean %.2fx, worst %.2fx (level %d)\n",
            ShadeKernelName(Kernel), Shade.Mean, Shade.Worst, Shade.WorstLevel);
    return 0;
}
