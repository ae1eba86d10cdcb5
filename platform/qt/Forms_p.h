// The Qt side of the forms. Private to the Qt layer, as Qt's own *_p.h headers are: besides
// the layer's own files (Application.cpp, Forms.cpp, FormWidget.cpp, FormAccessible.cpp), only
// tests and benchmarks that drive the widgets directly include it.
#pragma once

#include "Canvas.h"
#include "Forms.h"

#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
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
    std::string SourcePath; // The bitmap's file, for a screen reader to name.
};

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
    // A paint found the window without pixels of its own: it shows nothing, not even black.
    bool CannotBeDrawn = false;
    // A paint has begun with pixels to draw into.
    bool Painted = false;
    // The last key the form let pass and where it went, as it may come by again on its way up
    // to the form.
    const QEvent* PassedOn = nullptr;
    QPointer<QWidget> PassedTo;
    // What a screen reader says of the picture; empty, its file's path.
    std::string PictureDescription;

    void TakeFrameOffRestoredBounds();
    // A compositor may tell a window its real scale only after showing it (a fractional one
    // comes after the whole one it rounds up to), and the event that says so is newer than
    // some of the Qt versions this runs on. The sliders keep their place in device pixels, so
    // every frame, before it is drawn, places them again if the scale has changed.
    void PlaceSlidersForScale();
    // The colour pass of frames and repaints: the picture's part inside Device (device pixels)
    // into Target, the backing store's image or one like it. From Drawing while a frame draws,
    // else from Kept.
    void PaintPicture(QImage& Target, const QRect& Device);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool event(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool PixelsLost();
    QImage* BackingImage();
    TForm& Form;
};

// Screen readers: the factory that describes every form as a frame holding its picture, which
// TApplication installs once the display is open; a form's widget, once made, drops any other
// description Qt took of it while it was being made; the canvas says when a picture comes or
// its file changes.
void InstallFormAccessibility();
void DescribeForm(TFormWidget& Form);
void PictureChanged(TFormWidget& Form);
void PictureDescriptionChanged(TFormWidget& Form);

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

// The standard error box. Its text wraps, so a long file name (a path may take 4 kB) would make
// it taller than the screen, its button out of reach; the middle of the text then gives way to
// "...", as much as it takes for the box to fit. Standard error keeps the whole text.
class TErrorBox : public QMessageBox {
public:
    TErrorBox(const QString& Title, const QString& Text);

protected:
    // The box works out its size as it is shown, before it reaches the screen.
    void showEvent(QShowEvent* Event) override;

private:
    QString FullText;
};

// A label's top-left is kept in device pixels, as the slider's is; it starts at the logical
// pixel that holds it.
class TLabelWidget : public QLabel {
public:
    explicit TLabelWidget(QWidget* Parent)
        : QLabel(Parent)
    {
    }
    QRect Bounds; // The top-left in device pixels, the size in logical ones.
    void Place();
};

struct TLabel::TImpl {
    QPointer<TLabelWidget> Label;
};

struct TTrackBar::TImpl {
    // The form's widget owns the slider, as Qt owns every child widget; this goes null when
    // the form is deleted first.
    QPointer<TSliderWidget> Slider;
};
