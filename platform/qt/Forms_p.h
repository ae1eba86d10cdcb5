// The Qt side of the forms. Private to the Qt layer, as Qt's own *_p.h headers are: besides Forms.cpp and FormWidget.cpp,
// only tests and benchmarks that drive the widgets directly include it.
#pragma once

#include "Canvas.h"
#include "Forms.h"

#include <QImage>
#include <QMargins>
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

struct TTrackBar::TImpl {
    explicit TImpl(QWidget* Parent)
        : Slider(Qt::Horizontal, Parent)
    {
    }
    QSlider Slider;
};
