// Kernels: the one choice of instructions for every kernel of the program, the shading's and
// the colour pass's alike, so that both go by the same reading of the processor.
// Maps to: __builtin_cpu_supports on x86 (SSE2, SSSE3, AVX2); arm64 always has Neon.
// Ours:    a family of kernels lists the instructions it has a kernel for; the best of those
//          the processor has is the one used, the portable loop where there is none.
#pragma once

#include <array>
#include <span>

enum class TKernel { Portable, Sse2, Ssse3, Avx2, Neon };

// Whether this processor runs the kernel's instructions.
bool KernelAvailable(TKernel Kernel);
// Its name in tests and benchmarks: "portable", "sse2", "ssse3", "avx2", "neon".
const char* KernelName(TKernel Kernel);
// The best of Provided the processor has, by the order Neon, AVX2, SSSE3, SSE2; Portable if none.
TKernel BestKernel(std::span<const TKernel> Provided);
