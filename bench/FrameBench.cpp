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
// Usage: frame_bench FOLDER   (FOLDER holds vemora.bmp)
#include "Bitmap.h"
#include "Canvas.h"
#include "QtInternals.h"
#include "ReliefState.h"
#include "VemorauN.h"

#include <QGuiApplication>
#include <QPainter>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace {

std::int64_t Nanoseconds()
{
    timespec Now {};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return static_cast<std::int64_t>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec;
}

// GetInputFocus is the cheapest request with a reply; the reply proves the server is done with
// every request before it, the picture's among them.
void RoundTrip()
{
    static xcb_connection_t* const Connection
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

// Takes the widget's paint events while Active and paints a finished picture instead: the same
// widget, repaint and flush, minus all of our own work.
class TPreparedPainter : public QObject {
public:
    explicit TPreparedPainter(QImage Picture)
        : Image(std::move(Picture))
    {
    }
    bool Active = false;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (!Active || Event->type() != QEvent::Paint)
            return false;
        QPainter Painter(static_cast<QWidget*>(Watched));
        Painter.drawImage(0, 0, Image);
        return true;
    }

private:
    QImage Image;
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
    if (Argc != 2 || ::chdir(Argv[1]) != 0 || ::access(ImageFileName, R_OK) != 0) {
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
    constexpr int Frames = 1000;
    std::vector<double> FrameTimes, BareTimes;
    const auto TimeFrame = [&](int Index) {
        SliderLevel = Index % 256;
        const std::int64_t Start = Nanoseconds();
        RenderRelief();
        RoundTrip();
        const std::int64_t End = Nanoseconds();
        if (Index >= 0)
            FrameTimes.push_back(static_cast<double>(End - Start) / 1000);
        Application->ProcessMessages();
    };
    const auto TimeBare = [&](int Index) {
        Prepared.Active = true;
        const std::int64_t Start = Nanoseconds();
        Widget.repaint(Picture);
        RoundTrip();
        const std::int64_t End = Nanoseconds();
        Prepared.Active = false;
        if (Index >= 0)
            BareTimes.push_back(static_cast<double>(End - Start) / 1000);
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

    // The pieces of our own work, for telling where a frame's time beyond the floor goes.
    std::vector<double> ShadeTimes, TableTimes;
    std::vector<QRgb> Scratch(std::size_t { MapSize } * MapSize);
    for (int Index = 0; Index < Frames; ++Index) {
        std::int64_t Start = Nanoseconds();
        ShadeRows(HeightRows.data(), OutputRows.data(), Index % 256);
        std::int64_t End = Nanoseconds();
        ShadeTimes.push_back(static_cast<double>(End - Start) / 1000);
        const std::array<std::uint32_t, 256>& Colours = OutputBitmap->Colours();
        Start = Nanoseconds();
        for (int Row = 0; Row < MapSize; ++Row) {
            const std::uint8_t* In = OutputBitmap->ScanLine(Row);
            QRgb* Out = Scratch.data() + static_cast<std::ptrdiff_t>(Row) * MapSize;
            for (int Column = 0; Column < MapSize; ++Column)
                Out[Column] = Colours[In[Column]];
        }
        asm volatile("" : : "g"(Scratch.data()) : "memory");
        End = Nanoseconds();
        TableTimes.push_back(static_cast<double>(End - Start) / 1000);
    }

    const TSummary Frame = Summarise(FrameTimes);
    const TSummary Bare = Summarise(BareTimes);
    const QSize Client = Widget.ClientImage.size();
    std::printf("client area %dx%d, %d frames of each kind, alternating\n", Client.width(),
        Client.height(), Frames);
    std::printf("pieces, median: ShadeRows %.1f us, colour table into an image %.1f us\n",
        Summarise(ShadeTimes).Median, Summarise(TableTimes).Median);
    std::printf("bare 500x500 picture on screen: median %.1f us, p99 %.1f us\n", Bare.Median,
        Bare.P99);
    std::printf("whole frame step on screen:     median %.1f us, p99 %.1f us\n", Frame.Median,
        Frame.P99);
    const double MedianRatio = Frame.Median / Bare.Median;
    std::printf("frame step / bare picture: median %.2fx, p99 %.2fx (goal: median <= 1.5x) %s\n",
        MedianRatio, Frame.P99 / Bare.P99, MedianRatio <= 1.5 ? "met" : "MISSED");
    return 0;
}
