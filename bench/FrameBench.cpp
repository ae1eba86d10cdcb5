// What a whole frame costs on the real window, next to the least that showing any 500 x 500
// picture there could cost.
//
// A frame is RenderRelief as the program runs it: shade every pixel, draw the bitmap through its
// colour table into the window's image and repaint that rectangle; then one round trip to the X
// server, whose answer comes only after everything sent before it was carried out, so the
// picture is on the screen when the clock stops. The floor is the same widget repainting the same
// rectangle from a 500 x 500 RGB32 image filled beforehand, with the same round trip. The two
// alternate frame by frame, the order flipping each time, so that a slower spell of the machine
// lands on both. Messages are handled between frames, as the program's loop does, but untimed.
//
// So that a miss can be placed, each kind is also split at the moment its paint event arrives
// (before it, a frame has shaded and drawn through the colour table; both have had Qt prepare
// the backing store) and where repaint returns, and our two pieces of work are timed alone.
//
// Usage: frame_bench FOLDER   (FOLDER holds vemora.bmp)
#include "BenchClock.h"
#include "Bitmap.h"
#include "Canvas.h"
#include "Forms_p.h"
#include "ReliefState.h"
#include "VemorauN.h"

#include <QGuiApplication>
#include <QPainter>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// GetInputFocus is the cheapest request with a reply; the reply proves the server is done with
// every request before it, the picture's among them.
void RoundTrip()
{
    static xcb_connection_t* const Connection
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

// Notes when each paint event reaches the widget, and while Active takes it and paints a
// finished picture instead: the same widget, repaint and flush, minus all of our own work.
class TPreparedPainter : public QObject {
public:
    explicit TPreparedPainter(QImage Picture)
        : Image(std::move(Picture))
    {
    }
    bool Active = false;
    std::int64_t PaintStarted = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() != QEvent::Paint)
            return false;
        PaintStarted = Nanoseconds();
        if (!Active)
            return false;
        QPainter Painter(static_cast<QWidget*>(Watched));
        Painter.drawImage(0, 0, Image);
        return true;
    }

private:
    QImage Image;
};

// One kind of frame's times in microseconds: the whole, and its stretches up to the paint event,
// from there until repaint returns (painting and handing the picture to the server), and the
// round trip after it.
struct TTimes {
    std::vector<double> Whole, ToPaint, PaintAndFlush, RoundTrip;

    void Add(std::int64_t Start, std::int64_t Paint, std::int64_t Returned, std::int64_t End)
    {
        const auto Micro = [](std::int64_t Nano) { return static_cast<double>(Nano) / 1000; };
        Whole.push_back(Micro(End - Start));
        ToPaint.push_back(Micro(Paint - Start));
        PaintAndFlush.push_back(Micro(Returned - Paint));
        RoundTrip.push_back(Micro(End - Returned));
    }
};

struct TSummary {
    double Median = 0;
    double P99 = 0;
};

TSummary Summarise(std::vector<double> Times)
{
    std::sort(Times.begin(), Times.end());
    const auto At = [&](double Fraction) {
        const auto Index = static_cast<std::size_t>(Fraction * static_cast<double>(Times.size()));
        return Times[std::min(Index, Times.size() - 1)];
    };
    return { At(0.5), At(0.99) };
}

// Processes messages for a while, so that the window manager is done with the window before
// anything is timed.
void Settle(TFormWidget& Widget)
{
    const std::int64_t Deadline = Nanoseconds() + 10'000'000'000;
    while (!(Widget.windowHandle() && Widget.windowHandle()->isExposed() && Widget.isMaximized())) {
        if (Nanoseconds() > Deadline) {
            std::fputs("frame_bench: the window was not shown maximised within 10 s\n", stderr);
            std::exit(1);
        }
        Application->ProcessMessages();
        ::usleep(1000);
    }
    const std::int64_t Quiet = Nanoseconds() + 500'000'000;
    while (Nanoseconds() < Quiet) {
        Application->ProcessMessages();
        ::usleep(1000);
    }
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc != 2 || ::chdir(Argv[1]) != 0 || ::access(ImageFileName.c_str(), R_OK) != 0) {
        std::fputs("usage: frame_bench FOLDER, where FOLDER holds vemora.bmp\n", stderr);
        return 2;
    }
    Application->Initialize(Argc, Argv);
    Application->CreateForm(Vemora);
    Vemora->Show();
    TFormWidget& Widget = Vemora->Internals().Widget;
    Settle(Widget);

    FrameStep(); // The first frame prepares the height map.
    RenderRelief();
    RoundTrip();
    TPreparedPainter Prepared(Widget.ClientImage.copy(0, 0, MapSize, MapSize));
    Widget.installEventFilter(&Prepared);
    const QRect Picture(0, 0, MapSize, MapSize);

    constexpr int Warmup = 50;
    constexpr int Frames = 2000;
    TTimes FrameTimes, BareTimes;
    const auto TimeFrame = [&](int Index) {
        SliderLevel = Index % 256;
        const std::int64_t Start = Nanoseconds();
        RenderRelief();
        const std::int64_t Returned = Nanoseconds();
        RoundTrip();
        const std::int64_t End = Nanoseconds();
        if (Index >= 0)
            FrameTimes.Add(Start, Prepared.PaintStarted, Returned, End);
        Application->ProcessMessages();
    };
    const auto TimeBare = [&](int Index) {
        Prepared.Active = true;
        const std::int64_t Start = Nanoseconds();
        Widget.repaint(Picture);
        const std::int64_t Returned = Nanoseconds();
        RoundTrip();
        const std::int64_t End = Nanoseconds();
        Prepared.Active = false;
        if (Index >= 0)
            BareTimes.Add(Start, Prepared.PaintStarted, Returned, End);
        Application->ProcessMessages();
    };
    for (int Index = -Warmup; Index < Frames; ++Index) {
        if (Index % 2 == 0) {
            TimeFrame(Index);
            TimeBare(Index);
        } else {
            TimeBare(Index);
            TimeFrame(Index);
        }
    }

    // The pieces of our own work, for telling where a frame's time beyond the floor goes. The
    // colour table is timed drawing on a form of the same size that is never shown, so that the
    // canvas's own code runs and its repaint has nothing to do.
    TForm Hidden;
    Hidden.SetBounds(0, 0, Widget.width(), Widget.height());
    std::vector<double> ShadeTimes, TableTimes;
    for (int Index = 0; Index < Frames; ++Index) {
        std::int64_t Start = Nanoseconds();
        ShadeRows(HeightRows.data(), OutputRows.data(), Index % 256);
        std::int64_t End = Nanoseconds();
        ShadeTimes.push_back(static_cast<double>(End - Start) / 1000);
        Start = Nanoseconds();
        Hidden.Canvas()->Draw(0, 0, *OutputBitmap);
        End = Nanoseconds();
        TableTimes.push_back(static_cast<double>(End - Start) / 1000);
    }

    const TSummary Frame = Summarise(FrameTimes.Whole);
    const TSummary Bare = Summarise(BareTimes.Whole);
    const QSize Client = Widget.ClientImage.size();
    std::printf("client area %dx%d, %d frames of each kind, alternating\n", Client.width(),
        Client.height(), Frames);
    std::printf("our own work alone, median: ShadeRows %.1f us, colour table into a hidden "
                "window's image %.1f us\n",
        Summarise(ShadeTimes).Median, Summarise(TableTimes).Median);
    for (const auto& [Name, Times] :
        { std::pair { "frame step", &FrameTimes }, std::pair { "bare picture", &BareTimes } })
        std::printf("%s, median: up to the paint event %.1f us, paint and flush %.1f us, round "
                    "trip %.1f us\n",
            Name, Summarise(Times->ToPaint).Median, Summarise(Times->PaintAndFlush).Median,
            Summarise(Times->RoundTrip).Median);
    std::printf(
        "bare 500x500 picture on screen: median %.1f us, p99 %.1f us\n", Bare.Median, Bare.P99);
    std::printf(
        "whole frame step on screen:     median %.1f us, p99 %.1f us\n", Frame.Median, Frame.P99);
    const double MedianRatio = Frame.Median / Bare.Median;
    std::printf("frame step / bare picture: median %.3fx, p99 %.3fx (goal: median <= 1.5x) %s\n",
        MedianRatio, Frame.P99 / Bare.P99, MedianRatio <= 1.5 ? "met" : "MISSED");
    return 0;
}
