// A scripted high-resolution counter, linked in place of the real one: each reading comes
// from ScriptedReadings while it holds any, then from the real clock.
#pragma once

#include <cstdint>
#include <deque>

extern std::deque<std::int64_t> ScriptedReadings;
extern int CounterReadings; // How many readings were taken.
