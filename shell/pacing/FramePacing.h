// The frame loop's pacing state. It is the shell's, but preparation takes the first frame mark,
// so it stands apart from the window code: plain C++ that relief/ can link without the toolkit.
#pragma once

#include <cstdint>

// Frames a second: the counter rate divided by it gives the frame period in ticks.
inline constexpr int FrameRate = 30;

extern std::int64_t LastFrameCount; // The counter at the last frame mark.
extern std::int64_t CounterFrequency; // Counter ticks a second, read once in preparation.
