// Views after moves, as the program's frame loop sees them: a frame every 1/30 s takes what the
// view source has finished, and the figure is how many frames after a move its view is handed
// over (1: the first frame after it). Memory is the peak resident size against the start's, which
// reads the first view as the program's start does.
//
// Usage: view_bench FILE NAME
// Prints one line of frames for the moves before the whole picture's heights are kept (the first
// seconds after the start), one after (or once its file is indexed), the memory, and, with
// VIEW_BENCH_FIT set, the fit view and the picture read straight at the fit zoom, each against
// one whole read of the same file.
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

// One whole read at 1:1, as the view source's first read of a big picture is. Its heights are
// given back after the clock stops, as the fit view's are.
double WholeReadSeconds(const std::string& File)
{
    const auto Start = TClock::now();
    const TPictureFile Read = ReadPictureFile(File, { 65535, 65535, 0, 0, 1 });
    return Seconds(TClock::now() - Start);
}

// The fit view as the first move of a fresh view source, until it is handed over.
double FitSeconds(const std::string& File, std::int64_t Width, std::int64_t Height)
{
    TViewSource Source(File);
    Source.SetSides(Width, Height, File);
    const auto Start = TClock::now();
    Source.Request(Clamped({ FitZoom(Width, Height), 0, 0 }, Width, Height));
    while (!Source.Take())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return Seconds(TClock::now() - Start);
}

// The picture read straight at the fit zoom, as a start with --fit reads it, and as a view of a
// picture too big to keep is read.
double FitReadSeconds(const std::string& File, std::int64_t Width, std::int64_t Height)
{
    const auto Start = TClock::now();
    const TPictureFile Read = ReadPictureFile(File,
        { static_cast<int>(ViewSide), static_cast<int>(ViewSide), 0, 0,
            static_cast<int>(FitZoom(Width, Height)) });
    return Seconds(TClock::now() - Start);
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    const std::size_t Half = Values.size() / 2;
    return Values.size() % 2 ? Values[Half] : (Values[Half - 1] + Values[Half]) / 2;
}

struct TFitTimes {
    double View = 1e9; // the quickest fit view through the view source
    double Read = 1e9; // the quickest read at the fit zoom
    double Whole = 1e9; // the quickest whole read at 1:1
    double ViewRatio = 0; // the median over the turns of each turn's view / whole
    double ReadRatio = 0;
};

// Seven turns of the three on the same file, each turn in another order, so that whatever else
// the machine does meanwhile falls on all of them alike; each turn's own ratios, then their
// median, so that one lucky or unlucky run does not make the figure.
TFitTimes FitTimes(const std::string& File, std::int64_t Width, std::int64_t Height)
{
    TFitTimes Best;
    std::vector<double> ViewRatios;
    std::vector<double> ReadRatios;
    for (int Turn = 0; Turn < 7; ++Turn) {
        double Took[3] = {};
        for (int Step = 0; Step < 3; ++Step) {
            const int Which = (Turn + Step) % 3;
            if (Which == 0)
                Took[0] = FitSeconds(File, Width, Height);
            else if (Which == 1)
                Took[1] = FitReadSeconds(File, Width, Height);
            else
                Took[2] = WholeReadSeconds(File);
        }
        Best.View = std::min(Best.View, Took[0]);
        Best.Read = std::min(Best.Read, Took[1]);
        Best.Whole = std::min(Best.Whole, Took[2]);
        ViewRatios.push_back(Took[0] / Took[2]);
        ReadRatios.push_back(Took[1] / Took[2]);
    }
    Best.ViewRatio = Median(ViewRatios);
    Best.ReadRatio = Median(ReadRatios);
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
        const TFitTimes Fit = FitTimes(File, Width, Height);
        std::printf("%s: fit view (1:%lld) %.0f ms, one whole read %.0f ms: %.2f x (goal: <= 1.2 "
                    "x) %s\n",
            Name.c_str(), static_cast<long long>(FitZoom(Width, Height)), Fit.View * 1000,
            Fit.Whole * 1000, Fit.ViewRatio, Fit.ViewRatio <= 1.2 ? "met" : "MISSED");
        std::printf("%s: read at the fit zoom, as --fit starts, %.0f ms: %.2f x one whole read "
                    "(goal: <= 1.2 x) %s\n",
            Name.c_str(), Fit.Read * 1000, Fit.ReadRatio, Fit.ReadRatio <= 1.2 ? "met" : "MISSED");
    }
    return 0;
}
