// What a whole frame of the program costs on the real window: RenderRelief as the program runs
// it (shade every pixel, draw the bitmap through its colour table at the client's top-left),
// then one round trip to the X server, so that the picture is on the screen when the clock
// stops. Frames come one period apart with messages handled in between, as in the program.
// bare_repaint times its own frames the same way (FrameTiming.h); script/bench runs the two side
// by side, each on a display of its own, their frames taking turns, and divides.
//
// So that a difference can be placed, a frame is also split where its paint event arrives
// (before it, the frame has shaded and asked for the repaint) and where repaint returns (the
// picture painted and handed to the server), and the two pieces of our own work are timed
// alone.
//
// Usage: frame_bench FOLDER FRAMES [FIRST_MARK]
//   FOLDER holds vemora.bmp; FIRST_MARK is when the first frame comes, in nanoseconds on the
//   monotonic clock (see TimeFrames).
#include "FrameTiming.h"

#include "Bitmap.h"
#include "Forms_p.h"
#include "FrameClock.h"
#include "ReliefState.h"
#include "VemorauN.h"

#include <QImage>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {

// Notes when each paint event reaches the widget.
class TPaintClock : public QObject {
public:
    std::int64_t PaintStarted = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint)
            PaintStarted = Nanoseconds();
        return false;
    }
};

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
        WaitUntil(Nanoseconds() + 1'000'000);
    }
    WaitUntil(Nanoseconds() + 500'000'000);
}

} // namespace

int main(int Argc, char** Argv)
{
    const int Frames = Argc >= 3 ? std::atoi(Argv[2]) : 0;
    if (Argc < 3 || Argc > 4 || Frames <= 0 || ::chdir(Argv[1]) != 0
        || ::access(ImageFileName.c_str(), R_OK) != 0) {
        std::fputs("usage: frame_bench FOLDER FRAMES [FIRST_MARK], where FOLDER holds vemora.bmp\n",
            stderr);
        return 2;
    }
    Application->Initialize(Argc, Argv);
    Application->CreateForm(Vemora);
    Vemora->Show();
    TFormWidget& Widget = Vemora->Internals().Widget;
    Settle(Widget);
    FrameStep(); // The first frame step prepares the height map.

    TPaintClock PaintClock;
    Widget.installEventFilter(&PaintClock);
    std::vector<double> ToPaint, PaintAndFlush;
    std::int64_t Start = 0;
    const TFrameTimes Times = TimeFrames(
        Frames, FrameRate,
        [&](int Index) {
            SliderLevel = Index & 0xFF;
            Start = Nanoseconds();
            RenderRelief();
            const std::int64_t Returned = Nanoseconds();
            ToPaint.push_back(static_cast<double>(PaintClock.PaintStarted - Start) / 1000);
            PaintAndFlush.push_back(static_cast<double>(Returned - PaintClock.PaintStarted) / 1000);
        },
        FirstMarkArgument(Argc, Argv, 3));
    Widget.removeEventFilter(&PaintClock);

    // Our own work alone, back to back: the shading, and the colour pass of a frame, the
    // window's own, into an image of the picture's size.
    std::vector<double> ShadeTimes, ColourTimes;
    QImage Target(MapSize, MapSize, QImage::Format_RGB32);
    const QRect Picture(0, 0, MapSize, MapSize);
    for (int Index = 0; Index < 1000; ++Index) {
        std::int64_t Begin = Nanoseconds();
        ShadeRows(HeightRows.data(), OutputRows.data(), Index & 0xFF);
        std::int64_t End = Nanoseconds();
        ShadeTimes.push_back(static_cast<double>(End - Begin) / 1000);
        Begin = Nanoseconds();
        Widget.Drawing = OutputBitmap.get();
        Widget.PaintPicture(Target, Picture);
        Widget.Drawing = nullptr;
        End = Nanoseconds();
        ColourTimes.push_back(static_cast<double>(End - Begin) / 1000);
    }

    bool Grey = true;
    for (std::uint32_t I = 0; I < 256; ++I)
        Grey = Grey && (OutputBitmap->Colours()[I] & 0xFFFFFFu) == I * 0x010101u;
    const qreal Ratio = Widget.devicePixelRatioF();
    std::printf("client area %dx%d device pixels, %d frames at %d a second, colour table: %s\n",
        qCeil(Widget.width() * Ratio), qCeil(Widget.height() * Ratio), Frames, FrameRate,
        Grey ? "grey ramp" : "its own");
    std::printf("our own work alone, median: ShadeRows %.1f us, colour pass %.1f us\n",
        Percentile(ShadeTimes, 0.5), Percentile(ColourTimes, 0.5));
    std::printf("frame, median: up to the paint event %.1f us, paint and flush %.1f us\n",
        Percentile(ToPaint, 0.5), Percentile(PaintAndFlush, 0.5));
    PrintFrameTimes("frame", Times);
    return 0;
}
