// The main form's widget and its drawing surface: painting, and the window manager's frame.
#include "Bitmap.h"
#include "ColourPass.h"
#include "Exceptions.h"
#include "Forms_p.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// TFormWidget

TFormWidget::TFormWidget(TForm& Owner)
    : Form(Owner)
{
    // paintEvent paints every pixel it is asked for, so Qt needn't clear them first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FrameTimer.setSingleShot(true);
    FrameTimer.setInterval(20);
    QObject::connect(&FrameTimer, &QTimer::timeout, this, [this] { TakeFrameOffRestoredBounds(); });
    setAcceptDrops(true);
    // Keys reach the form first when it asks for them (KeyPreview): the focused control would
    // take them before any handler of the form's could.
    QApplication::instance()->installEventFilter(this);
    DescribeForm(*this);
}

namespace {

// The device pixels a rectangle of client coordinates touches, and back: the client rectangle
// that holds a device one, at fractional scales a little larger than either.
QRect ToDevice(const QRect& Client, qreal Ratio)
{
    return QRect(QPoint(qFloor(Client.left() * Ratio), qFloor(Client.top() * Ratio)),
        QPoint(qCeil((Client.right() + 1) * Ratio) - 1, qCeil((Client.bottom() + 1) * Ratio) - 1));
}

QRect ToClient(const QRect& Device, qreal Ratio)
{
    return QRect(QPoint(qFloor(Device.left() / Ratio), qFloor(Device.top() / Ratio)),
        QPoint(qCeil((Device.right() + 1) / Ratio) - 1, qCeil((Device.bottom() + 1) / Ratio) - 1));
}

// The client rectangle whose every device pixel lies inside Device.
QRect InsideOf(const QRect& Device, qreal Ratio)
{
    return QRect(QPoint(qCeil(Device.left() / Ratio), qCeil(Device.top() / Ratio)),
        QPoint(
            qFloor((Device.right() + 1) / Ratio) - 1, qFloor((Device.bottom() + 1) / Ratio) - 1));
}

// Where the kept picture lies, in device pixels: a bitmap keeps its own size whatever the
// scale.
QRect PictureInDevice(const TKeptPicture& Kept, qreal Ratio)
{
    return QRect(
        qRound(Kept.Origin.x() * Ratio), qRound(Kept.Origin.y() * Ratio), Kept.Width, Kept.Height);
}

} // namespace

void TFormWidget::paintEvent(QPaintEvent* Event)
{
    if (PixelsLost()) {
        CannotBeDrawn = true;
        return;
    }
    Painted = true;
    const qreal Ratio = devicePixelRatioF();
    const bool HasPicture = Drawing || !Kept.Pixels.empty();
    const QRect Picture = PictureInDevice(Kept, Ratio);
    const QRegion Rest
        = HasPicture ? Event->region().subtracted(InsideOf(Picture, Ratio)) : Event->region();
    QImage* Target = HasPicture ? BackingImage() : nullptr;
    if (!Rest.isEmpty() || (HasPicture && !Target)) {
        QPainter Painter(this);
        for (const QRect& Part : Rest)
            Painter.fillRect(Part, Background);
        if (HasPicture && !Target) {
            // Painting somewhere other than our window's backing store (a grab, a render, a
            // backing store Qt keeps in another form): let Qt convert the bytes.
            const std::uint8_t* First = Drawing ? Drawing->ScanLine(0) : Kept.Pixels.data();
            const auto Stride = static_cast<qsizetype>(
                Drawing ? Drawing->Stride() : static_cast<std::size_t>(Kept.Width));
            QImage Indexed(First, Kept.Width, Kept.Height, Stride, QImage::Format_Indexed8);
            Indexed.setColorTable(QList<QRgb>(Kept.Colours.begin(), Kept.Colours.end()));
            Indexed.setDevicePixelRatio(Ratio);
            Painter.drawImage(QPointF(Picture.left() / Ratio, Picture.top() / Ratio), Indexed);
        }
    }
    // After the fill, which at fractional scales may reach into the picture's edge pixels.
    if (Target)
        for (const QRect& Part : Event->region())
            PaintPicture(*Target, ToDevice(Part, Ratio) & Picture);
}

// Qt found no memory for the window's pixels (as under an address-space limit): its backing
// store holds a null image, and nothing painted would ever show.
bool TFormWidget::PixelsLost()
{
    QBackingStore* Store = backingStore();
    QPaintDevice* Device = Store && isWindow() ? Store->paintDevice() : nullptr;
    return Device && Device->devType() == QInternal::Image
        && static_cast<QImage*>(Device)->isNull();
}

// The image behind this window's backing store when the paint going on is into it, in a format
// whose pixels are 0xAARRGGBB words; else nothing.
QImage* TFormWidget::BackingImage()
{
    QBackingStore* Store = backingStore();
    if (!Store || !isWindow() || sharedPainter())
        return nullptr;
    QPoint Offset;
    QPaintDevice* Device = redirected(&Offset);
    if (!Device || Device != Store->paintDevice() || !Offset.isNull()
        || Device->devType() != QInternal::Image)
        return nullptr;
    auto* Image = static_cast<QImage*>(Device);
    switch (Image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return Image;
    default:
        return nullptr;
    }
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

namespace {

TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = {})
{
    TShiftState Shift = 0;
    if (Modifiers & Qt::ShiftModifier)
        Shift |= ssShift;
    if (Modifiers & Qt::AltModifier)
        Shift |= ssAlt;
    if (Modifiers & Qt::ControlModifier)
        Shift |= ssCtrl;
    if (Buttons & Qt::LeftButton)
        Shift |= ssLeft;
    return Shift;
}

// Client coordinates to the device pixel under them.
QPoint DevicePoint(const QPointF& Client, qreal Ratio)
{
    return QPoint(qFloor(Client.x() * Ratio), qFloor(Client.y() * Ratio));
}

bool ButtonOf(Qt::MouseButton Qt, TMouseButton& Button)
{
    switch (Qt) {
    case Qt::LeftButton:
        Button = TMouseButton::mbLeft;
        return true;
    case Qt::RightButton:
        Button = TMouseButton::mbRight;
        return true;
    case Qt::MiddleButton:
        Button = TMouseButton::mbMiddle;
        return true;
    default:
        return false;
    }
}

// Qt's code for a printable key is its upper-case character; the arrows get the codes of the
// class library.
int KeyOf(int QtKey)
{
    switch (QtKey) {
    case Qt::Key_Left:
        return vkLeft;
    case Qt::Key_Up:
        return vkUp;
    case Qt::Key_Right:
        return vkRight;
    case Qt::Key_Down:
        return vkDown;
    default:
        return QtKey > 0x20 && QtKey < 0x7F ? QtKey : 0;
    }
}

// The local files among what is dropped.
std::vector<std::string> LocalFiles(const QMimeData* Data)
{
    std::vector<std::string> Files;
    if (!Data)
        return Files;
    for (const QUrl& Url : Data->urls())
        if (Url.isLocalFile())
            Files.push_back(QFile::encodeName(Url.toLocalFile()).toStdString());
    return Files;
}

} // namespace

void TFormWidget::mousePressEvent(QMouseEvent* Event)
{
    TMouseButton Button {};
    if (!Form.OnMouseDown || !ButtonOf(Event->button(), Button))
        return QWidget::mousePressEvent(Event);
    const QPoint At = DevicePoint(Event->position(), devicePixelRatioF());
    Form.OnMouseDown(&Form, Button, ShiftOf(Event->modifiers(), Event->buttons()), At.x(), At.y());
}

void TFormWidget::mouseMoveEvent(QMouseEvent* Event)
{
    if (!Form.OnMouseMove)
        return QWidget::mouseMoveEvent(Event);
    const QPoint At = DevicePoint(Event->position(), devicePixelRatioF());
    Form.OnMouseMove(&Form, ShiftOf(Event->modifiers(), Event->buttons()), At.x(), At.y());
}

void TFormWidget::mouseReleaseEvent(QMouseEvent* Event)
{
    TMouseButton Button {};
    if (!Form.OnMouseUp || !ButtonOf(Event->button(), Button))
        return QWidget::mouseReleaseEvent(Event);
    const QPoint At = DevicePoint(Event->position(), devicePixelRatioF());
    Form.OnMouseUp(&Form, Button, ShiftOf(Event->modifiers(), Event->buttons()), At.x(), At.y());
}

void TFormWidget::wheelEvent(QWheelEvent* Event)
{
    bool Handled = false;
    const int Delta = Event->angleDelta().y();
    if (Form.OnMouseWheel && Delta != 0) {
        const QPoint At = DevicePoint(Event->position(), devicePixelRatioF());
        Form.OnMouseWheel(
            &Form, ShiftOf(Event->modifiers(), Event->buttons()), Delta, At.x(), At.y(), Handled);
    }
    if (Handled)
        Event->accept();
    else
        QWidget::wheelEvent(Event);
}

void TFormWidget::dragEnterEvent(QDragEnterEvent* Event)
{
    if (Form.OnDropFiles && !LocalFiles(Event->mimeData()).empty())
        Event->acceptProposedAction();
}

void TFormWidget::dropEvent(QDropEvent* Event)
{

    const std::vector<std::string> Files = LocalFiles(Event->mimeData());
    if (!Form.OnDropFiles || Files.empty())
        return;
    Event->acceptProposedAction();
    Form.OnDropFiles(&Form, Files);
}

bool TFormWidget::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() != QEvent::KeyPress || !Form.KeyPreview || !Form.OnKeyDown)
        return false;
    // A key goes first to the focused widget and then, unused, up to its parents; the form
    // looks at it once, on its way to the first, and only in its own window.
    auto* Receiver = qobject_cast<QWidget*>(Watched);
    if (!Receiver || Receiver->window() != this)
        return false;
    // The same event at the parent of the widget it was passed on to is on its way up.
    if (Event == PassedOn && PassedTo && PassedTo->parentWidget() == Receiver) {
        PassedTo = Receiver;
        return false;
    }
    PassedOn = nullptr;
    auto* Key = static_cast<QKeyEvent*>(Event);
    int Code = KeyOf(Key->key());
    if (Code == 0) {
        PassedOn = Event;
        PassedTo = Receiver;
        return false;
    }
    Form.OnKeyDown(&Form, Code, ShiftOf(Key->modifiers()));
    if (Code != 0) {
        PassedOn = Event;
        PassedTo = Receiver;
    }
    return Code == 0;
}

void TFormWidget::PlaceSlidersForScale()
{
    const qreal Ratio = devicePixelRatioF();
    if (Ratio == PlacedRatio)
        return;
    PlacedRatio = Ratio;
    for (QObject* Child : children()) {
        if (auto* Slider = dynamic_cast<TSliderWidget*>(Child))
            Slider->Place();
        if (auto* Label = dynamic_cast<TLabelWidget*>(Child))
            Label->Place();
    }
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

const TColourRow ColourRow = ColourRowOf(BestColourKernel());

void MakeOpaque(const std::array<std::uint32_t, 256>& Colours, std::array<std::uint32_t, 256>& Out)
{
    for (std::size_t I = 0; I < Colours.size(); ++I)
        Out[I] = Colours[I] | 0xFF000000u;
}

} // namespace

// Area is in device pixels and inside the picture.
void TFormWidget::PaintPicture(QImage& Target, const QRect& Device)
{
    const QRect Picture = PictureInDevice(Kept, devicePixelRatioF());
    const QRect Area = Device & Target.rect();
    if (Area.isEmpty())
        return;
    // A paint that covers the whole bitmap being drawn keeps its bytes as it reads them, which
    // costs less than copying them afterwards.
    std::uint8_t* Keep = nullptr;
    if (Drawing && Area == Picture) {
        Keep = Kept.Pixels.data();
        DrawingKept = true;
    }
    const std::size_t Stride = Drawing ? Drawing->Stride() : static_cast<std::size_t>(Kept.Width);
    const std::uint8_t* First = Drawing ? Drawing->ScanLine(0) : Kept.Pixels.data();
    // bits() once: scanLine() would look at the image's sharing for every row.
    std::uint8_t* Pixels = Target.bits();
    const auto Line = static_cast<std::size_t>(Target.bytesPerLine());
    const auto Left = static_cast<std::size_t>(Area.left() - Picture.left());
    for (int Row = Area.top(); Row <= Area.bottom(); ++Row) {
        const auto Source = static_cast<std::size_t>(Row - Picture.top());
        ColourRow(First + Source * Stride + Left,
            reinterpret_cast<QRgb*>(Pixels + static_cast<std::size_t>(Row) * Line) + Area.left(),
            Area.width(), Kept.Colours.data(),
            Keep ? Keep + Source * static_cast<std::size_t>(Kept.Width) : nullptr);
    }
}

void TQtCanvas::Draw(int X, int Y, const TBitmap& Bitmap)
{
    TKeptPicture& Kept = Widget.Kept;
    const bool Appears = Kept.Pixels.empty() || Kept.SourcePath != Bitmap.SourcePath();
    Kept.Origin = QPoint(X, Y);
    Kept.Width = Bitmap.Width();
    Kept.Height = Bitmap.Height();
    try {
        Kept.Pixels.resize(
            static_cast<std::size_t>(Kept.Width) * static_cast<std::size_t>(Kept.Height));
    } catch (const std::bad_alloc&) {
        Kept = {};
        throw EOutOfMemory(
            SOutOfMemory, "memory ran out while the picture was drawn", Bitmap.SourcePath());
    }
    MakeOpaque(Bitmap.Colours(), Kept.Colours);
    if (Kept.Pixels.empty())
        return;
    if (Appears) {
        Kept.SourcePath = Bitmap.SourcePath();
        PictureChanged(Widget);
    }
    Widget.Drawing = &Bitmap;
    Widget.DrawingKept = false;
    Widget.PlaceSlidersForScale();
    const qreal Ratio = Widget.devicePixelRatioF();
    Widget.repaint(ToClient(PictureInDevice(Kept, Ratio), Ratio));
    Widget.Drawing = nullptr;
    // Not shown just now (hidden, minimised, partly outside the window): kept all the same.
    if (!Widget.DrawingKept)
        for (int Row = 0; Row < Kept.Height; ++Row)
            std::memcpy(Kept.Pixels.data()
                    + static_cast<std::size_t>(Row) * static_cast<std::size_t>(Kept.Width),
                Bitmap.ScanLine(Row), static_cast<std::size_t>(Kept.Width));
}
