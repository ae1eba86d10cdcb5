// What the frame benchmarks share, so that the real program's frames and the bare program's are
// timed in exactly the same way: paced at the program's frame rate with messages handled in
// between, untimed, and each frame ending only once the X server has carried it out.
#pragma once

#include "BenchClock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <time.h>

// The optional first frame mark on the command line: nanoseconds on the monotonic clock.
inline std::int64_t FirstMarkArgument(int Argc, char** Argv, int Index)
{
    return Argc > Index ? std::strtoll(Argv[Index], nullptr, 10) : 0;
}

// GetInputFocus is the cheapest request with a reply; the reply proves the server is done with
// every request before it, the picture's among them.
inline void RoundTrip()
{
    static xcb_connection_t* const Connection
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

// Handles messages until the monotonic clock reaches Deadline, sleeping in between as an idle
// program does; a frame that follows a sleep finds caches and clocks as the real program does.
inline void WaitUntil(std::int64_t Deadline)
{
    for (;;) {
        QCoreApplication::processEvents();
        const std::int64_t Left = Deadline - Nanoseconds();
        if (Left <= 0)
            return;
        const timespec Pause { 0, std::min<std::int64_t>(Left, 1'000'000) };
        ::nanosleep(&Pause, nullptr);
    }
}

struct TFrameTimes {
    std::vector<double> Whole; // Microseconds, from the frame's start until the server is done.
    std::vector<double> Returned; // Microseconds, until the frame's own code returned.
};

// Runs Frame Count times (after a few untimed ones) one period apart, as the program's loop does.
// The first comes at FirstMark on the monotonic clock, or a period from now when that is 0 or
// already past: programs given marks a fraction of a period apart take turns, frame by frame.
template <typename TFrame>
TFrameTimes TimeFrames(int Count, int Rate, TFrame Frame, std::int64_t FirstMark = 0)
{
    constexpr int Warmup = 10;
    const std::int64_t Period = 1'000'000'000 / Rate;
    TFrameTimes Times;
    std::int64_t Mark = Nanoseconds();
    if (FirstMark > Mark + Period)
        Mark = FirstMark - Period;
    else if (FirstMark != 0)
        std::fputs(
            "the first frame mark had passed before the window was ready; starting now\n", stderr);
    for (int Index = -Warmup; Index < Count; ++Index) {
        Mark += Period;
        WaitUntil(Mark);
        const std::int64_t Start = Nanoseconds();
        Frame(Index);
        const std::int64_t Returned = Nanoseconds();
        RoundTrip();
        const std::int64_t End = Nanoseconds();
        if (Index >= 0) {
            Times.Whole.push_back(static_cast<double>(End - Start) / 1000);
            Times.Returned.push_back(static_cast<double>(Returned - Start) / 1000);
        }
    }
    return Times;
}

inline double Percentile(std::vector<double> Values, double Fraction)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    const auto Index = static_cast<std::size_t>(Fraction * static_cast<double>(Values.size()));
    return Values[std::min(Index, Values.size() - 1)];
}

// The lines script/bench reads: the median and p99 of whole frames.
inline void PrintFrameTimes(const char* Name, const TFrameTimes& Times)
{
    std::printf("%s: until the frame's code returned, median %.1f us\n", Name,
        Percentile(Times.Returned, 0.5));
    std::printf("%s: whole frame on screen, median %.1f us, p99 %.1f us\n", Name,
        Percentile(Times.Whole, 0.5), Percentile(Times.Whole, 0.99));
}
