// The micro-benchmarks' timing: the fastest of several batches, so that the machine's other
// load, which only ever adds time, drops out.
#pragma once

#include <algorithm>
#include <chrono>

// Keeps the compiler from dropping work whose result nobody reads.
inline void Consume(const void* Pointer)
{
    asm volatile("" : : "g"(Pointer) : "memory");
}

template <typename TWork>
double FastestMicroseconds(TWork Work, int Batches, int CallsPerBatch)
{
    using TClock = std::chrono::steady_clock;
    double Fastest = 1e300;
    for (int Batch = 0; Batch < Batches; ++Batch) {
        const TClock::time_point Start = TClock::now();
        for (int Call = 0; Call < CallsPerBatch; ++Call)
            Work();
        const std::chrono::duration<double, std::micro> Took = TClock::now() - Start;
        Fastest = std::min(Fastest, Took.count() / CallsPerBatch);
    }
    return Fastest;
}
