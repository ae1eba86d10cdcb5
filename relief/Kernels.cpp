/*
 * Tells which instruction sets the running processor has and picks the best kernel from a family's
 * list. The build's target settles some answers and, on x86, the processor is asked for the rest.
 * BestKernel puts its candidates through KernelAvailable, so a listed kernel the processor can't
 * run is passed over.
 */
#include "Kernels.h"

#include <algorithm>

bool KernelAvailable(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Portable:
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case TKernel::Sse2:
        return __builtin_cpu_supports("sse2");
    case TKernel::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case TKernel::Avx2:
        return __builtin_cpu_supports("avx2");
#else
    case TKernel::Sse2:
    case TKernel::Ssse3:
    case TKernel::Avx2:
        return false;
#endif
    case TKernel::Neon:
#if defined(__aarch64__)
        return true;
#else
        return false;
#endif
    }
    return false;
}

const char* KernelName(TKernel Kernel)
{
    switch (Kernel) {
    case TKernel::Portable:
        return "portable";
    case TKernel::Sse2:
        return "sse2";
    case TKernel::Ssse3:
        return "ssse3";
    case TKernel::Avx2:
        return "avx2";
    case TKernel::Neon:
        return "neon";
    }
    return "?";
}

TKernel BestKernel(std::span<const TKernel> Provided)
{
    // Best first, since the first match is returned: a list without Ssse3 skips it even where the
    // processor has it.
    for (TKernel Kernel : { TKernel::Neon, TKernel::Avx2, TKernel::Ssse3, TKernel::Sse2 })
        if (std::find(Provided.begin(), Provided.end(), Kernel) != Provided.end()
            && KernelAvailable(Kernel))
            return Kernel;
    return TKernel::Portable;
}
