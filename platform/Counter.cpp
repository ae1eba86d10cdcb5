/*
 * Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2,000,000,005.
 */
#include "Counter.h"

#include <ctime>

bool QueryPerformanceCounter(std::int64_t* Count)
{
    timespec Now {};
    // On failure *Count keeps its old value.
    if (clock_gettime(CLOCK_MONOTONIC, &Now) != 0)
        return false;
    *Count = static_cast<std::int64_t>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* Frequency)
{
    *Frequency = 1'000'000'000;
    return true;
}
