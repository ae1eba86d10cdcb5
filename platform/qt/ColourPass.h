// The colour pass of a frame: bytes through a colour table into 32-bit pixels, as the window's
// backing store holds them. One table lookup per pixel, whatever the table, since a grey ramp
// gets no path of its own. No toolkit, so that its kernels are tested one by one.
#pragma once

#include <array>
#include <cstdint>

// Out[i] = Colours[In[i]] for i < Count; where Keep is given, Keep[i] = In[i] on the way.
using TColourRow = void (*)(const std::uint8_t* In, std::uint32_t* Out, int Count,
    const std::uint32_t* Colours, std::uint8_t* Keep);

// The implementations, chosen from at run time on x86; arm64 always has Neon.
enum class TColourKernel { Plain, Avx2, Neon };
inline constexpr std::array AllColourKernels
    = { TColourKernel::Plain, TColourKernel::Avx2, TColourKernel::Neon };
bool ColourKernelAvailable(TColourKernel Kernel);
const char* ColourKernelName(TColourKernel Kernel);
TColourKernel BestColourKernel();
TColourRow ColourRowOf(TColourKernel Kernel);
