// How evenly the real program paces its frames.
//
// Runs the program's own start-up and run loop on the picture in FOLDER, with the main window's
// canvas wrapped so that each frame's drawing is timed as it begins, together with the frame
// mark (the counter reading that ended the wait before it), and ends the loop once enough
// frames were drawn. A frame interval is the time from one frame mark to the next: the loop
// promises each is longer than one period and that they average out to the frame rate. The
// drawings follow their marks after a lag that varies with the messages and the machine, so
// drawing-to-drawing intervals are printed too, to show that jitter.
//
// Usage: frame_loop_bench FOLDER   (FOLDER holds vemora.bmp)
#include "BenchClock.h"
#include "Canvas.h"
#include "FrameClock.h"
#include "ReliefState.h"
#include "VemorauN.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include <unistd.h>

namespace {

class TTimingCanvas : public TCanvas {
public:
    TTimingCanvas(TCanvas& Target, std::size_t Wanted)
        : Inner(Target)
        , Frames(Wanted)
    {
        Times.reserve(Wanted);
    }

    void Draw(int X, int Y, const TBitmap& Bitmap) override
    {
        Times.push_back(Nanoseconds());
        // The counter reading the loop counts the next period from.
        Readings.push_back(LastFrameCount);
        Inner.Draw(X, Y, Bitmap);
        if (Times.size() >= Frames)
            Application->Terminate();
    }

    std::vector<std::int64_t> Times;
    std::vector<std::int64_t> Readings;

private:
    TCanvas& Inner;
    std::size_t Frames;
};

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc != 2 || ::chdir(Argv[1]) != 0 || ::access(ImageFileName.c_str(), R_OK) != 0) {
        std::fputs("usage: frame_loop_bench FOLDER, where FOLDER holds vemora.bmp\n", stderr);
        return 2;
    }
    constexpr std::size_t Frames = 151; // 150 intervals, five seconds.
    Application->Initialize(Argc, Argv);
    Application->CreateForm(Vemora);
    TTimingCanvas Timing(*ReliefCanvas, Frames);
    ReliefCanvas = &Timing;
    const int Status = Application->Run();
    if (Status != 0 || Timing.Times.size() < 2) {
        std::fputs("frame_loop_bench: the program failed before drawing its frames\n", stderr);
        return 1;
    }

    const auto Milliseconds = [](const std::vector<std::int64_t>& Times) {
        std::vector<double> Intervals;
        for (std::size_t I = 1; I < Times.size(); ++I)
            Intervals.push_back(static_cast<double>(Times[I] - Times[I - 1]) / 1e6);
        return Intervals;
    };
    const std::vector<double> Marks = Milliseconds(Timing.Readings);
    const std::vector<double> Drawings = Milliseconds(Timing.Times);
    const double Period = 1000.0 / FrameRate;
    const auto Mean = [](const std::vector<double>& Values) {
        return std::accumulate(Values.begin(), Values.end(), 0.0)
            / static_cast<double>(Values.size());
    };
    const auto Short = [&](const std::vector<double>& Values) {
        return std::count_if(
            Values.begin(), Values.end(), [&](double Interval) { return Interval <= Period; });
    };

    std::vector<double> Lags; // Microseconds.
    for (std::size_t I = 1; I < Timing.Times.size(); ++I)
        Lags.push_back(static_cast<double>(Timing.Times[I] - Timing.Readings[I]) / 1e3);
    std::sort(Lags.begin(), Lags.end());
    std::printf("lag from a frame mark to its drawing: min %.1f us, median %.1f us, max %.1f us\n",
        Lags.front(), Lags[Lags.size() / 2], Lags.back());
    const auto [FirstDrawing, LastDrawing] = std::minmax_element(Drawings.begin(), Drawings.end());
    std::printf("drawing to drawing: min %.3f ms, max %.3f ms, mean %.4f ms, %td of %zu not above "
                "one period (the lag's jitter)\n",
        *FirstDrawing, *LastDrawing, Mean(Drawings), Short(Drawings), Drawings.size());
    const auto [Shortest, Longest] = std::minmax_element(Marks.begin(), Marks.end());
    const double Deviation = (Mean(Marks) - Period) / Period * 100;
    std::printf("%zu frames drawn, %zu frame intervals, period %.3f ms\n", Timing.Times.size(),
        Marks.size(), Period);
    std::printf("frame intervals: min %.4f ms, max %.4f ms, %td of %zu not above one period "
                "(goal: all above %.3f ms) %s\n",
        *Shortest, *Longest, Short(Marks), Marks.size(), Period,
        Short(Marks) == 0 ? "met" : "MISSED");
    std::printf("frame intervals: mean %.4f ms, %+.3f%% from 1/%d s (goal: within 0.5%%) %s\n",
        Mean(Marks), Deviation, FrameRate, std::fabs(Deviation) <= 0.5 ? "met" : "MISSED");
    return 0;
}
