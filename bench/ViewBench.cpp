// Views after moves, as the program's frame loop sees them: a frame every 1/30 s takes what the
// view source has finished, and the figure is how many frames after a move its view is handed
// over (1: the first frame after it). Memory is the peak resident size against the start's, which
// reads the first view as the program's start does.
//
// Usage: view_bench FILE NAME
// Prints one line of frames for the moves before the whole picture's heights are kept (the first
// seconds after the start), one after (or once its file is indexed), the memory, and the fit view against one whole read.
#include "Bitmap.h"
#include "View.h"
#include "ViewSource.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto FramePeriod = std::chrono::nanoseconds(1'000'000'000 / 30);

long PeakKilobytes()
{
    std::ifstream File("/proc/self/status");
    std::string Line;
    while (std::getline(File, Line))
        if (Line.rfind("VmHWM:", 0) == 0)
            return std::strtol(Line.c_str() + 6, nullptr, 10);
    return -1;
}

// Frames from the request until the view is handed over; the frame loop waits out each period,
// as the program's does. Gives up after 30 s of frames.
int FramesUntilShown(TViewSource& Source, const TView& View)
{
    Source.Request(View);
    auto Next = TClock::now();
    for (int Frame = 1; Frame <= 900; ++Frame) {
        Next += FramePeriod;
        std::this_thread::sleep_until(Next);
        if (Source.Take())
            return Frame;
    }
    return -1;
}

// Moves a user makes: drags, a zoom out to the fit and back in, a jump to the far corner.
std::vector<TView> Moves(std::int64_t Width, std::int64_t Height)
{
    std::vector<TView> Views;
    TView View;
    for (int Drag = 0; Drag < 4; ++Drag)
        Views.push_back(View = Moved(View, 300, 200, Width, Height));
    Views.push_back(View = ZoomedAtCentre(View, FitZoom(Width, Height), Width, Height));
    Views.push_back(
        View = ZoomedAtCentre(View, std::max<std::int64_t>(1, View.Zoom / 2), Width, Height));
    Views.push_back(View = ZoomedAtCentre(View, 4, Width, Height));
    Views.push_back(View = ZoomedAtCentre(View, 1, Width, Height));
    Views.push_back(View = Moved(View, Width, Height, Width, Height));
    Views.push_back(View = Moved(View, -Width / 2, 0, Width, Height));
    return Views;
}

std::string Round(TViewSource& Source, const std::vector<TView>& Views, int& Worst)
{
    std::string Line;
    for (const TView& View : Views) {
        const int Frames = FramesUntilShown(Source, View);
        Worst = Frames < 0 || Worst < 0 ? -1 : std::max(Worst, Frames);
        Line += ' ';
        Line += std::to_string(Frames);
    }
    return Line;
}

double Seconds(TClock::duration Span)
{
    return std::chrono::duration<double>(Span).count();
}

// The quickest of three whole reads at 1:1.
double WholeReadSeconds(const std::string& File)
{
    double Best = 1e9;
    for (int Run = 0; Run < 3; ++Run) {
        const auto Start = TClock::now();
        (void)ReadPictureFile(File, { 65535, 65535, 0, 0, 1 });
        Best = std::min(Best, Seconds(TClock::now() - Start));
    }
    return Best;
}

// The quickest of three fit views, each the first move of a fresh view source, until handed over.
double FitSeconds(const std::string& File, std::int64_t Width, std::int64_t Height)
{
    double Best = 1e9;
    for (int Run = 0; Run < 3; ++Run) {
        TViewSource Source(File);
        Source.SetSides(Width, Height, File);
        const auto Start = TClock::now();
        Source.Request(Clamped({ FitZoom(Width, Height), 0, 0 }, Width, Height));
        while (!Source.Take())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Best = std::min(Best, Seconds(TClock::now() - Start));
    }
    return Best;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc != 3) {
        std::fputs("usage: view_bench FILE NAME\n", stderr);
        return 2;
    }
    const std::string File = Argv[1];
    const std::string Name = Argv[2];

    // The start: the first view, read as the program's start reads it.
    TPictureFile First = ReadPictureFile(File, { 500, 500 });
    const std::int64_t Width = First.Picture.FullWidth;
    const std::int64_t Height = First.Picture.FullHeight;
    First = {};
    const long StartPeak = PeakKilobytes();

    int WorstBefore = 0;
    int WorstAfter = 0;
    std::string Before, After;
    {
        TViewSource Source(File);
        Source.SetSides(Width, Height, File);
        const std::vector<TView> Views = Moves(Width, Height);
        Before = Round(Source, Views, WorstBefore);
        // The user looks a while: the worker keeps the picture's heights, or indexes its file,
        // meanwhile.
        for (int Wait = 0; Wait < 600 && !Source.Cached() && !Source.Indexed(); ++Wait)
            std::this_thread::sleep_for(FramePeriod);
        After = Round(Source, Views, WorstAfter);
        std::printf("%s: frames after each move, from the start:%s; once kept (%s):%s\n",
            Name.c_str(), Before.c_str(),
            Source.Cached()        ? "kept"
                : Source.Indexed() ? "indexed"
                                   : "not kept",
            After.c_str());
    }
    const long Peak = PeakKilobytes();
    std::printf("%s: frames after a move, at most %d once kept (goal: <= 2) %s; at most %d from "
                "the start\n",
        Name.c_str(), WorstAfter, WorstAfter > 0 && WorstAfter <= 2 ? "met" : "MISSED",
        WorstBefore);
    std::printf("%s: peak memory %.1f MiB, the start's %.1f MiB: %.1f MiB more (goal: <= 64 MiB) "
                "%s\n",
        Name.c_str(), static_cast<double>(Peak) / 1024, static_cast<double>(StartPeak) / 1024,
        static_cast<double>(Peak - StartPeak) / 1024,
        Peak - StartPeak <= 64 * 1024 ? "met" : "MISSED");

    if (std::getenv("VIEW_BENCH_FIT")) {
        const double Fit = FitSeconds(File, Width, Height);
        const double Whole = WholeReadSeconds(File);
        const double Ratio = Fit / Whole;
        std::printf("%s: fit view (1:%lld) %.0f ms, one whole read %.0f ms: %.2f x (goal: <= 1.2 "
                    "x) %s\n",
            Name.c_str(), static_cast<long long>(FitZoom(Width, Height)), Fit * 1000, Whole * 1000,
            Ratio, Ratio <= 1.2 ? "met" : "MISSED");
    }
    return 0;
}
