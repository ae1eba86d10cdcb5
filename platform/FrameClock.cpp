/*
 * Defines the shared pacing values, both zero until code sets them.
 */
#include "FrameClock.h"

std::int64_t LastFrameCount = 0;
std::int64_t CounterFrequency = 0;
