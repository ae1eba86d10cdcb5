/*
 * Serves the counter in nanoseconds: the frequency is fixed at 1'000'000'000, so a scripted
 * difference of 1'000'000 means one millisecond, just as it does between two clock readings.
 */
#include "FakeCounter.h"

#include "Counter.h"

#include <ctime>

std::deque<std::int64_t> ScriptedReadings;
int CounterReadings = 0;

bool QueryPerformanceCounter(std::int64_t* Count)
{
    ++CounterReadings;
    if (!ScriptedReadings.empty()) {
        *Count = ScriptedReadings.front();
        ScriptedReadings.pop_front();
        return true;
    }
    timespec Now {};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    *Count = static_cast<std::int64_t>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(std::int64_t* Frequency)
{
    *Frequency = 1'000'000'000;
    return true;
}
