#include "Forms.h"

#include "Bitmap.h"
#include "QtInternals.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

// The class library's default title: the program file's name without its folder, cut at its
// first ".", every character after the first in lower case. /proc/self/exe names the file that
// is running, whatever name it was started by, and is there before Qt is.
std::string ProgramTitle()
{
    std::error_code Failed;
    std::string Name = std::filesystem::read_symlink("/proc/self/exe", Failed).filename().string();
    Name = Name.substr(0, Name.find('.'));
    for (std::size_t I = 1; I < Name.size(); ++I)
        Name[I] = static_cast<char>(std::tolower(static_cast<unsigned char>(Name[I])));
    return Name;
}

// While the display is being opened, Qt reports a missing one with a few warnings and then a
// fatal message, which aborts and leaves a core dump. We say it once instead and leave.
void StartupMessages(QtMsgType Type, const QMessageLogContext&, const QString&)
{
    if (Type != QtFatalMsg)
        return;
    const std::string Line
        = ProgramTitle() + ": cannot open the display; is DISPLAY set to a running X server?\n";
    std::fputs(Line.c_str(), stderr);
    ::_exit(1);
}

} // namespace

// Made once and never destroyed: Qt must not be torn down by static destructors at exit, and
// the process's end releases everything.
TApplication* Application = new TApplication;

struct TApplication::TImpl {
    std::unique_ptr<QApplication> Qt;
};

TApplication::TApplication()
    : Impl(std::make_unique<TImpl>())
{
}

TApplication::~TApplication() = default;

void TApplication::Initialize(int& Argc, char** Argv)
{
    const QtMessageHandler Previous = qInstallMessageHandler(StartupMessages);
    Impl->Qt = std::make_unique<QApplication>(Argc, Argv);
    qInstallMessageHandler(Previous);
}

void TApplication::AddForm(TForm* Form)
{
    if (!FMainForm)
        FMainForm = Form;
    Form->DoCreate();
}

bool TApplication::ProcessPass(bool Wait)
{
    QEventLoop::ProcessEventsFlags Flags = QEventLoop::AllEvents;
    if (Wait)
        Flags |= QEventLoop::WaitForMoreEvents;
    const bool Dispatched = QAbstractEventDispatcher::instance()->processEvents(Flags);
    // deleteLater is carried out only by a running QEventLoop; ours isn't one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Dispatched;
}

void TApplication::ProcessMessages()
{
    while (ProcessPass(false)) { }
}

int TApplication::Run()
{
    if (FMainForm)
        FMainForm->Show();
    while (!FTerminated) {
        try {
            if (ProcessPass(false) || FTerminated)
                continue;
            bool Done = true;
            if (OnIdle)
                OnIdle(this, Done);
            if (Done && !FTerminated)
                ProcessPass(true);
        } catch (const std::exception& Failure) {
            ShowException(Failure);
            ExitCode = 1;
            Terminate();
        }
    }
    return ExitCode;
}

void TApplication::Terminate()
{
    FTerminated = true;
}

std::string TApplication::ExceptionText(const std::string& Message)
{
    if (!Message.empty() && static_cast<unsigned char>(Message.back()) > '.')
        return Message + ".";
    return Message;
}

std::string TApplication::Title() const
{
    return ProgramTitle();
}

void TApplication::ShowException(const std::exception& Failure)
{
    const std::string Text = ExceptionText(Failure.what());
    std::fprintf(stderr, "%s: %s\n", Title().c_str(), Text.c_str());
    QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Title()),
        QString::fromStdString(Text), QMessageBox::Ok);
    Box.exec();
}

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

// TForm

TForm::TForm()
    : Impl(std::make_unique<TImpl>(*this))
{
}

TForm::~TForm() = default;

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

void TForm::SetName(const std::string& Value)
{
    Impl->Widget.setObjectName(QString::fromStdString(Value));
}

void TForm::SetCaption(const std::string& Value)
{
    Impl->Widget.setWindowTitle(QString::fromStdString(Value));
}

std::string TForm::Caption() const
{
    return Impl->Widget.windowTitle().toStdString();
}

void TForm::SetColor(TColor Value)
{
    FColor = Value;
    Impl->Widget.Background = QColor::fromRgb(static_cast<QRgb>(Value));
    Impl->Widget.ClientImage = QImage();
    Impl->Widget.ResizeClientImage();
}

void TForm::SetWindowState(TWindowState Value)
{
    Impl->State = Value;
}

TWindowState TForm::WindowState() const
{
    if (Impl->Widget.isVisible())
        return Impl->Widget.isMaximized() ? TWindowState::wsMaximized : TWindowState::wsNormal;
    return Impl->State;
}

void TForm::SetBounds(int Left, int Top, int Width, int Height)
{
    Impl->Widget.RestoredBounds = QRect(Left, Top, Width, Height);
    Impl->Widget.AppliedFrame = QMargins();
    Impl->Widget.FrameChecks = 0;
    Impl->Widget.Settled = false;
    // Until the frame is known the whole size goes to the client area.
    Impl->Widget.setGeometry(Impl->Widget.RestoredBounds);
}

TCanvas* TForm::Canvas()
{
    return &Impl->Canvas;
}

void TForm::Show()
{
    if (Impl->State == TWindowState::wsMaximized)
        Impl->Widget.showMaximized();
    else
        Impl->Widget.show();
    Impl->Widget.activateWindow();
}

void TForm::Close()
{
    Impl->Widget.close();
}

// TTrackBar

TTrackBar::TTrackBar(TForm* Parent)
    : Impl(std::make_unique<TImpl>(&Parent->Internals().Widget))
{
    Impl->Slider.setFocusPolicy(Qt::StrongFocus);
    QObject::connect(&Impl->Slider, &QSlider::valueChanged, [this] {
        if (OnChange)
            OnChange(this);
    });
}

TTrackBar::~TTrackBar() = default;

void TTrackBar::SetBounds(int Left, int Top, int Width, int Height)
{
    Impl->Slider.setGeometry(Left, Top, Width, Height);
}

void TTrackBar::SetMin(int Value)
{
    Impl->Slider.setMinimum(Value);
}
void TTrackBar::SetMax(int Value)
{
    Impl->Slider.setMaximum(Value);
}
void TTrackBar::SetPosition(int Value)
{
    Impl->Slider.setValue(Value);
}
int TTrackBar::Position() const
{
    return Impl->Slider.value();
}

void TTrackBar::SetOrientation(TTrackBarOrientation)
{
    Impl->Slider.setOrientation(Qt::Horizontal);
}

void TTrackBar::SetTickStyle(TTickStyle)
{
    Impl->Slider.setTickPosition(QSlider::NoTicks);
}

void TTrackBar::SetLineSize(int Value)
{
    Impl->Slider.setSingleStep(Value);
}
void TTrackBar::SetPageSize(int Value)
{
    Impl->Slider.setPageStep(Value);
}

void TTrackBar::SetTabOrder(int Value)
{
    if (Value == 0)
        Impl->Slider.setFocus(Qt::OtherFocusReason);
}
