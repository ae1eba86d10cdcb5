// The high-resolution counter.
// Maps to: clock_gettime(CLOCK_MONOTONIC) in nanoseconds: steady and never set back when the
// wall clock changes, so frame pacing cannot jump. The rate is therefore always 1,000,000,000.
// The results say whether the reading succeeded; CLOCK_MONOTONIC cannot fail on Linux.
#pragma once

#include <cstdint>

bool QueryPerformanceCounter(std::int64_t* Count);
bool QueryPerformanceFrequency(std::int64_t* Frequency);
