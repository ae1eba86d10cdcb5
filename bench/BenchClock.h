// The benchmarks' clock is the program's own counter: CLOCK_MONOTONIC in nanoseconds.
#pragma once

#include "Counter.h"

#include <cstdint>

inline std::int64_t Nanoseconds()
{
    std::int64_t Count = 0;
    QueryPerformanceCounter(&Count);
    return Count;
}
