// How fast the colour pass runs, kernel by kernel, beside copying the same bytes: one 500 x 500
// picture of bytes through a colour table into 32-bit pixels, against a memcpy of the bytes read
// and one of the pixels written. A figure is the fastest of repeated batches, as in
// relief_bench. script/bench arm64 runs it under qemu-user, where only the ratios mean anything.
#include "ColourPass.h"
#include "Fastest.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    constexpr int Side = 500;
    constexpr std::size_t Pixels = std::size_t { Side } * Side;
    std::vector<std::uint8_t> Bytes(Pixels), BytesCopy(Pixels);
    std::vector<std::uint32_t> Out(Pixels), OutCopy(Pixels);
    std::array<std::uint32_t, 256> Colours {};
    for (std::size_t I = 0; I < Pixels; ++I)
        Bytes[I] = static_cast<std::uint8_t>((I * 2654435761u) >> 13);
    for (std::uint32_t I = 0; I < 256; ++I)
        Colours[I] = 0xFF000000u | I << 16 | (255 - I) << 8 | ((I * 7) & 0xFF);

    const double CopyBytes = FastestMicroseconds(
        [&] {
            std::memcpy(BytesCopy.data(), Bytes.data(), Pixels);
            Consume(BytesCopy.data());
        },
        101, 20);
    const double CopyPixels = FastestMicroseconds(
        [&] {
            std::memcpy(OutCopy.data(), Out.data(), Pixels * sizeof(std::uint32_t));
            Consume(OutCopy.data());
        },
        101, 10);
    std::printf("memcpy of %zu bytes: %.2f us; of the %zu bytes of pixels: %.2f us\n", Pixels,
        CopyBytes, Pixels * sizeof(std::uint32_t), CopyPixels);
    for (TColourKernel Kernel : AllColourKernels) {
        if (!ColourKernelAvailable(Kernel))
            continue;
        const TColourRow Row = ColourRowOf(Kernel);
        const double Time = FastestMicroseconds(
            [&] {
                for (int Line = 0; Line < Side; ++Line)
                    Row(Bytes.data() + Line * Side, Out.data() + Line * Side, Side, Colours.data(),
                        nullptr);
                Consume(Out.data());
            },
            51, 10);
        std::printf("colour pass, %s kernel: %.2f us, %.2fx the bytes' memcpy, %.2fx the "
                    "pixels'\n",
            ColourKernelName(Kernel), Time, Time / CopyBytes, Time / CopyPixels);
    }
    std::printf("kernel the program uses: %s\n", ColourKernelName(BestColourKernel()));
    return 0;
}
