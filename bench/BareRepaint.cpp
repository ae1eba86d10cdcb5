// The floor the frame benchmark measures the program against: a bare Qt program that shows a
// maximised black widget and repaints a 500 x 500 RGB32 image, filled once, into its top-left
// corner, timed frame by frame exactly as frame_bench times the program's frames. It holds
// nothing but that image, so its peak memory is the least any program showing such a picture
// there needs.
//
// Usage: bare_repaint FRAMES [FIRST_MARK]
//   FRAMES 0 repaints at the frame rate until ended, for the memory figure; FIRST_MARK is when
//   the first frame comes, in nanoseconds on the monotonic clock (see TimeFrames).
#include "FrameTiming.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Side = 500;
constexpr int Rate = 30;

class TBareWidget : public QWidget {
public:
    TBareWidget()
        : Picture(Side, Side, QImage::Format_RGB32)
    {
        for (int Row = 0; Row < Side; ++Row) {
            auto* Line = reinterpret_cast<QRgb*>(Picture.scanLine(Row));
            for (int Column = 0; Column < Side; ++Column)
                Line[Column] = qRgb(Row & 0xFF, Column & 0xFF, (Row + Column) & 0xFF);
        }
        // The least painting: the picture where it lies, black only where an expose needs it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    std::int64_t PaintStarted = 0; // When the last paint event arrived, as frame_bench notes it.

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        PaintStarted = Nanoseconds();
        Picture.setDevicePixelRatio(devicePixelRatioF());
        QPainter Painter(this);
        const QRect Shown(QPoint(0, 0), Picture.deviceIndependentSize().toSize());
        for (const QRect& Part : Event->region().subtracted(Shown))
            Painter.fillRect(Part, Qt::black);
        Painter.drawImage(0, 0, Picture);
    }

private:
    QImage Picture;
};

// A function of its own, for callgrind to count a frame's instructions by.
__attribute__((noinline)) void RepaintPicture(QWidget& Widget, const QRect& Rectangle)
{
    Widget.repaint(Rectangle);
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2 || Argc > 3) {
        std::fputs("usage: bare_repaint FRAMES [FIRST_MARK]\n", stderr);
        return 2;
    }
    const int Frames = std::atoi(Argv[1]);
    QApplication App(Argc, Argv);
    TBareWidget Widget;
    Widget.showMaximized();
    const std::int64_t Deadline = Nanoseconds() + 10'000'000'000;
    while (!(Widget.windowHandle() && Widget.windowHandle()->isExposed() && Widget.isMaximized())) {
        if (Nanoseconds() > Deadline) {
            std::fputs("bare_repaint: the window was not shown maximised within 10 s\n", stderr);
            return 1;
        }
        WaitUntil(Nanoseconds() + 1'000'000);
    }
    WaitUntil(Nanoseconds() + 500'000'000);
    // Only the picture's rectangle is repainted, the widget's black staying as it was.
    const QRect Rectangle(
        0, 0, qCeil(Side / Widget.devicePixelRatioF()), qCeil(Side / Widget.devicePixelRatioF()));
    std::vector<double> ToPaint, PaintAndFlush;
    const auto Frame = [&](int) {
        const std::int64_t Start = Nanoseconds();
        RepaintPicture(Widget, Rectangle);
        const std::int64_t Returned = Nanoseconds();
        if (Frames > 0) {
            ToPaint.push_back(static_cast<double>(Widget.PaintStarted - Start) / 1000);
            PaintAndFlush.push_back(static_cast<double>(Returned - Widget.PaintStarted) / 1000);
        }
    };
    if (Frames <= 0)
        for (;;)
            TimeFrames(1000, Rate, Frame);
    const TFrameTimes Times = TimeFrames(Frames, Rate, Frame, FirstMarkArgument(Argc, Argv, 2));
    std::printf("bare, median: up to the paint event %.1f us, paint and flush %.1f us\n",
        Percentile(ToPaint, 0.5), Percentile(PaintAndFlush, 0.5));
    PrintFrameTimes("bare", Times);
    return 0;
}
