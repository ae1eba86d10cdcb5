// The main form's widget and its drawing surface: painting, and the window manager's frame.
#include "Bitmap.h"
#include "Forms_p.h"

#include <QCloseEvent>
#include <QPainter>
#include <QWindow>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

// TFormWidget

TFormWidget::TFormWidget(TForm& Owner)
    : Form(Owner)
{
    // Every pixel is painted from ClientImage, so Qt needn't clear the window first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FrameTimer.setSingleShot(true);
    FrameTimer.setInterval(20);
    QObject::connect(&FrameTimer, &QTimer::timeout, this, [this] { TakeFrameOffRestoredBounds(); });
}

void TFormWidget::ResizeClientImage()
{
    const qreal Ratio = devicePixelRatioF();
    const QSize Device(qCeil(width() * Ratio), qCeil(height() * Ratio));
    if (ClientImage.size() == Device && ClientImage.devicePixelRatio() == Ratio)
        return;
    QImage Image(Device, QImage::Format_RGB32);
    Image.fill(Background);
    if (!ClientImage.isNull()) {
        // Keep what was drawn: the picture stays up while the window is resized.
        QPainter Painter(&Image);
        Painter.drawImage(0, 0, ClientImage);
    }
    Image.setDevicePixelRatio(Ratio);
    ClientImage = std::move(Image);
}

void TFormWidget::paintEvent(QPaintEvent*)
{
    ResizeClientImage();
    QPainter Painter(this);
    Painter.drawImage(0, 0, ClientImage);
}

void TFormWidget::resizeEvent(QResizeEvent*)
{
    ResizeClientImage();
}

void TFormWidget::closeEvent(QCloseEvent* Event)
{
    Event->accept();
    if (Application->MainForm() == &Form)
        Application->Terminate();
}

bool TFormWidget::event(QEvent* Event)
{
    const bool Result = QWidget::event(Event);
    switch (Event->type()) {
    case QEvent::Expose:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        TakeFrameOffRestoredBounds();
        break;
    default:
        break;
    }
    return Result;
}

void TFormWidget::TakeFrameOffRestoredBounds()
{
    // The window manager's frame is known only once the window is mapped, and a maximised
    // window can't be given its restored size: that is set when the window is first restored.
    // For a moment the frame is then still the maximised one, and the real one arrives with no
    // event of its own, so the frame is looked at again for a little while.
    if (Settled || !RestoredBounds.isValid() || !isVisible() || !windowHandle()
        || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        return;
    const QMargins Frame = windowHandle()->frameMargins();
    if (!Frame.isNull() && Frame != AppliedFrame) {
        AppliedFrame = Frame;
        setGeometry(RestoredBounds.marginsRemoved(Frame));
    }
    if (++FrameChecks < 25)
        FrameTimer.start();
    else
        Settled = true;
}

// TQtCanvas

namespace {

// A grey ramp (entry I is I, I, I) is the table of every picture the reader turned into
// heights and of most height maps: the colour is then the byte itself, widened, which vector
// unpacking does sixteen pixels at a time, against one table lookup and store per pixel.
bool IsGreyRamp(const std::array<std::uint32_t, 256>& Colours)
{
    for (std::uint32_t I = 0; I < 256; ++I)
        if (Colours[I] != (0xFF000000u | I * 0x010101u))
            return false;
    return true;
}

void PaintRow(const std::uint8_t* In, QRgb* Out, int Count,
    const std::array<std::uint32_t, 256>& Colours, bool Grey)
{
    int Column = 0;
#if defined(__SSE2__)
    if (Grey) {
        const __m128i Alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; Column + 16 <= Count; Column += 16) {
            const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + Column));
            const __m128i Low = _mm_unpacklo_epi8(Bytes, Bytes);
            const __m128i High = _mm_unpackhi_epi8(Bytes, Bytes);
            auto* Quads = reinterpret_cast<__m128i*>(Out + Column);
            // vvvv with its top byte made the opaque alpha.
            _mm_storeu_si128(Quads, _mm_or_si128(_mm_unpacklo_epi16(Low, Low), Alpha));
            _mm_storeu_si128(Quads + 1, _mm_or_si128(_mm_unpackhi_epi16(Low, Low), Alpha));
            _mm_storeu_si128(Quads + 2, _mm_or_si128(_mm_unpacklo_epi16(High, High), Alpha));
            _mm_storeu_si128(Quads + 3, _mm_or_si128(_mm_unpackhi_epi16(High, High), Alpha));
        }
    }
#else
    (void)Grey;
#endif
    for (; Column < Count; ++Column)
        Out[Column] = Colours[In[Column]];
}

} // namespace

void TQtCanvas::Draw(int X, int Y, const TBitmap& Bitmap)
{
    Widget.ResizeClientImage();
    QImage& Image = Widget.ClientImage;
    const qreal Ratio = Image.devicePixelRatio();
    // The bitmap goes on at its own size in device pixels, whatever the scale.
    const int Left = qRound(X * Ratio);
    const int Top = qRound(Y * Ratio);
    const int Columns = std::min(Bitmap.Width(), Image.width() - Left);
    const int Rows = std::min(Bitmap.Height(), Image.height() - Top);
    if (Left < 0 || Top < 0 || Columns <= 0 || Rows <= 0)
        return;
    const std::array<std::uint32_t, 256>& Colours = Bitmap.Colours();
    const bool Grey = IsGreyRamp(Colours);
    for (int Row = 0; Row < Rows; ++Row)
        PaintRow(Bitmap.ScanLine(Row), reinterpret_cast<QRgb*>(Image.scanLine(Top + Row)) + Left,
            Columns, Colours, Grey);
    Widget.repaint(QRect(X, Y, qCeil(Columns / Ratio), qCeil(Rows / Ratio)));
}
