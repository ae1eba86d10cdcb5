// The Qt side of the forms. Private to the Qt layer, as Qt's own *_p.h headers are: besides Forms.cpp and FormWidget.cpp,
// only tests and benchmarks that drive the widgets directly include it.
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

class TFormWidget;

// Widgets paint only inside paintEvent, so Draw paints into an image the size of the client
// area, in device pixels, and asks for an immediate repaint of that rectangle; paintEvent only
// copies from the image.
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

class TFormWidget : public QWidget {
public:
    explicit TFormWidget(TForm& Owner);

    // Client-sized, device-pixel image that paintEvent shows. Never shared, so writing to it
    // never moves its buffer.
    QImage ClientImage;
    QColor Background = Qt::black;
    QRect RestoredBounds; // Outer bounds when restored, frame included.
    QMargins AppliedFrame; // The frame last taken off RestoredBounds.
    QTimer FrameTimer;
    int FrameChecks = 0;
    bool Settled = false;

    void ResizeClientImage();
    void TakeFrameOffRestoredBounds();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;

private:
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
