// The Qt side of the forms. Private to the Qt layer, as Qt's own *_p.h headers are: besides
// Forms.cpp and FormWidget.cpp, only tests and benchmarks that drive the widgets directly
// include it.
#pragma once

#include "Canvas.h"
#include "Forms.h"

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class TBitmap;
class TFormWidget;

// Widgets paint only inside paintEvent, so Draw keeps what to show and asks for an immediate
// repaint of the bitmap's rectangle; paintEvent turns the bytes into colours straight into the
// window's backing store. No client-sized image of our own: the rest of the window is painted
// with the form's colour, and only where Qt asks for it.
class TQtCanvas : public TCanvas {
public:
    explicit TQtCanvas(TFormWidget& Owner)
        : Widget(Owner)
    {
    }
    void Draw(int X, int Y, const TBitmap& Bitmap) override;

private:
    TFormWidget& Widget;
};

// The last bitmap drawn, as its bytes and colours, so that any later repaint (an uncovered or
// restored window, a resize) shows it again at once, without waiting for a frame. Bytes, not
// colours: a quarter of the size of the picture in pixels.
struct TKeptPicture {
    QPoint Origin; // Client coordinates of the top-left corner.
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels; // Height rows of Width bytes.
    std::array<std::uint32_t, 256> Colours {}; // The bitmap's, made opaque.
};

// Colours Bitmap's bytes through its colour table into Target, whose top-left the bitmap's
// top-left lands on, clipped to Target; Target is 32 bits a pixel. The same colour pass as
// frames and repaints run, for timing it alone.
void PaintThroughColours(const TBitmap& Bitmap, QImage& Target);

class TFormWidget : public QWidget {
public:
    explicit TFormWidget(TForm& Owner);

    QColor Background = Qt::black;
    QRect RestoredBounds; // Outer bounds when restored, frame included.
    QMargins AppliedFrame; // The frame last taken off RestoredBounds.
    QTimer FrameTimer;
    int FrameChecks = 0;
    bool Settled = false;
    qreal PlacedRatio = 0; // The scale the sliders were last placed at.
    TKeptPicture Kept;
    // While Draw repaints: the bitmap being drawn, read in place, and whether the paint also
    // took the whole of it into Kept on the way.
    const TBitmap* Drawing = nullptr;
    bool DrawingKept = false;

    void TakeFrameOffRestoredBounds();
    // A compositor may tell a window its real scale only after showing it (a fractional one
    // comes after the whole one it rounds up to), and the event that says so is newer than
    // some of the Qt versions this runs on. The sliders keep their place in device pixels, so
    // every frame, before it is drawn, places them again if the scale has changed.
    void PlaceSlidersForScale();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    QImage* BackingImage();
    void PaintPicture(QImage& Target, const QRect& Device);
    TForm& Form;
};

struct TForm::TImpl {
    explicit TImpl(TForm& Owner)
        : Widget(Owner)
        , Canvas(Widget)
    {
    }
    TFormWidget Widget;
    TQtCanvas Canvas;
    TWindowState State = TWindowState::wsNormal;
};

// The slider's top-left is given in device pixels, which at a fractional scale can fall
// inside a logical pixel, where no widget can start. The widget then starts at the logical
// pixel before and draws itself that fraction further on, so it shows exactly where asked.
// Presses are taken where the widget lies, which is less than a logical pixel off.
class TSliderWidget : public QSlider {
public:
    explicit TSliderWidget(QWidget* Parent)
        : QSlider(Qt::Horizontal, Parent)
    {
    }

    // The bounds as set: the top-left in device pixels, the size in logical ones.
    QRect Bounds;
    // From the widget's top-left to where it draws the slider, in logical pixels.
    QPointF DrawOffset;

    void Place();

protected:
    void initStyleOption(QStyleOptionSlider* Option) const override;
    void paintEvent(QPaintEvent* Event) override;
};

struct TTrackBar::TImpl {
    // The form's widget owns the slider, as Qt owns every child widget; this goes null when
    // the form is deleted first.
    QPointer<TSliderWidget> Slider;
};
