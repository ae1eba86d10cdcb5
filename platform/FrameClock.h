// The frame clock: the counter's readings that pace frames. Preparation takes the first mark
// and the rate, the frame loop every later mark, so they live here below both, beside the
// counter they are read from. Plain values: tests that script the counter set them directly.
#pragma once

#include <cstdint>

// Frames a second: the counter rate divided by it gives the frame period in ticks.
inline constexpr int FrameRate = 30;

extern std::int64_t LastFrameCount; // The counter at the last frame mark.
extern std::int64_t CounterFrequency; // Counter ticks a second, read once in preparation.
