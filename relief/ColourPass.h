// The colour pass of a frame: bytes through a colour table into 32-bit pixels, as the window's
// backing store holds them. One table lookup per pixel, whatever the table, since a grey ramp
// gets no path of its own. No toolkit, so that its kernels are tested one by one.
#pragma once

#include "Kernels.h"

#include <array>
#include <cstdint>

// Out[i] = Colours[In[i]] for i < Count; where Keep is given, Keep[i] = In[i] on the way.
using TColourRow = void (*)(const std::uint8_t* In, std::uint32_t* Out, int Count,
    const std::uint32_t* Colours, std::uint8_t* Keep);

// The implementations, chosen from at run time as the shading's are (Kernels.h): the byte
// lookups gain nothing from SSE2 or SSSE3, so there are these three.
using TColourKernel = TKernel;
inline constexpr std::array AllColourKernels = { TKernel::Portable, TKernel::Avx2, TKernel::Neon };
bool ColourKernelAvailable(TColourKernel Kernel);
inline const char* ColourKernelName(TColourKernel Kernel)
{
    return KernelName(Kernel);
}
TColourKernel BestColourKernel();
TColourRow ColourRowOf(TColourKernel Kernel);
