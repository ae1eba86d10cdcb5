#include "Forms.h"

#include "Exceptions.h"
#include "Forms_p.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionSlider>
#include <QWindow>
#include <QtMath>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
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

// While the display is being opened, Qt reports a failed platform with a few warnings and then a
// fatal message, which aborts and leaves a core dump. We say in one line what failed and leave.
// The warnings name each platform plugin tried: one that is not there, or one that is there but
// could not start (no X server, no Wayland compositor). Where Qt tried several in turn, the first
// is the one this session asked for; the later ones were only fallbacks.
struct TPlatformFailure {
    std::string Plugin;
    bool Missing = false;
};
TPlatformFailure FirstFailure;

// The text between the first two double quotes of Text, or nothing.
std::string Quoted(const std::string& Text)
{
    const std::size_t Open = Text.find('"');
    const std::size_t Close = Open == std::string::npos ? Open : Text.find('"', Open + 1);
    return Close == std::string::npos ? std::string() : Text.substr(Open + 1, Close - Open - 1);
}

std::string PlatformFailureLine(const std::string& Fatal)
{
    const std::string& Plugin = FirstFailure.Plugin;
    if (FirstFailure.Missing) {
        // Qt's fatal message ends with the list of the plugins there are.
        const std::string Marker = "Available platform plugins are: ";
        const std::size_t At = Fatal.find(Marker);
        std::string Available
            = At == std::string::npos ? std::string() : Fatal.substr(At + Marker.size());
        while (!Available.empty()
            && (Available.back() == '.'
                || std::isspace(static_cast<unsigned char>(Available.back()))))
            Available.pop_back();
        return "there is no Qt platform plugin \"" + Plugin + "\""
            + (Available.empty() ? std::string() : "; there are: " + Available);
    }
    if (Plugin == "xcb")
        return "cannot open the display; is DISPLAY set to a running X server?";
    if (Plugin.rfind("wayland", 0) == 0)
        return "cannot connect to the Wayland compositor; is WAYLAND_DISPLAY set to a running one?";
    if (!Plugin.empty())
        return "the Qt platform plugin \"" + Plugin + "\" could not be started";
    // A plugin that started and then gave up: its own words.
    return "cannot open the display: " + Fatal.substr(0, Fatal.find('\n'));
}

void StartupMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    const std::string Text = Message.toStdString();
    if (Type != QtFatalMsg) {
        const bool Missing = Text.rfind("Could not find the Qt platform plugin ", 0) == 0;
        const bool Failed = Text.rfind("Could not load the Qt platform plugin ", 0) == 0;
        if ((Missing || Failed) && FirstFailure.Plugin.empty())
            FirstFailure = { Quoted(Text), Missing };
        return;
    }
    const std::string Line = ProgramTitle() + ": " + PlatformFailureLine(Text) + "\n";
    std::fputs(Line.c_str(), stderr);
    ::_exit(1);
}

// Platforms that draw for nobody: a box there could never be seen, nor closed.
bool NobodyCanSee()
{
    const QString Platform = QGuiApplication::platformName();
    return Platform == QLatin1String("offscreen") || Platform == QLatin1String("minimal");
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

void TApplication::OpenStandardFiles()
{
    // Opening takes the lowest free descriptor, so going up from 0 fills each gap in turn.
    for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
        if (::fcntl(Descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int Opened = ::open("/dev/null", O_RDWR);
        if (Opened != Descriptor && Opened != -1) {
            ::close(Opened);
            return;
        }
    }
}

void TApplication::Initialize(int& Argc, char** Argv)
{
    OpenStandardFiles();
    const QtMessageHandler Previous = qInstallMessageHandler(StartupMessages);
    Impl->Qt = std::make_unique<QApplication>(Argc, Argv);
    qInstallMessageHandler(Previous);
    // After QApplication, which installs the factory for Qt's own widgets: the last installed
    // is asked first, and Qt's would take a form for a bare widget.
    InstallFormAccessibility();
    // A program's main icon, when it embeds one, is every window's, the error box's too. It is
    // kept as bare pixels: decoding a PNG would bring Qt's image readers into memory, about
    // half a megabyte more at the peak, for one small picture.
    const QByteArray Pixels = QResource(MainIconResource).uncompressedData();
    if (Pixels.size() == MainIconSide * MainIconSide * 4) {
        const QImage Borrowed(reinterpret_cast<const uchar*>(Pixels.constData()), MainIconSide,
            MainIconSide, QImage::Format_RGBA8888);
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Borrowed.copy())));
    }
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
        // A black window that never shows its picture must not pass for a working one.
        if (FMainForm && FMainForm->Impl->Widget.CannotBeDrawn) {
            const std::string Line = Title() + ": cannot draw the window; is memory short?\n";
            std::fputs(Line.c_str(), stderr);
            ExitCode = 1;
            break;
        }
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
    // What the program knows beyond the box's text goes to standard error only.
    const auto* Ours = dynamic_cast<const Exception*>(&Failure);
    if (Ours && !Ours->Reason().empty()) {
        if (Ours->Subject().empty())
            std::fprintf(stderr, "%s: %s\n", Title().c_str(), Ours->Reason().c_str());
        else
            std::fprintf(stderr, "%s: %s: %s\n", Title().c_str(), Ours->Subject().c_str(),
                Ours->Reason().c_str());
    }
    std::fflush(stderr);
    if (NobodyCanSee() && !BoxesUnseen)
        return;
    TErrorBox Box(QString::fromStdString(Title()), QString::fromStdString(Text));
    Box.exec();
}

TErrorBox::TErrorBox(const QString& Title, const QString& Text)
    : QMessageBox(QMessageBox::Critical, Title, Text, QMessageBox::Ok)
    , FullText(Text)
{
}

void TErrorBox::showEvent(QShowEvent* Event)
{
    QMessageBox::showEvent(Event);
    const QScreen* Shown = screen();
    if (!Shown)
        return;
    // Room for the window manager's frame too, which is not known before the box is mapped.
    const QSize Room = Shown->availableGeometry().size() * 3 / 4;
    const auto Fits = [&] { return height() <= Room.height() && width() <= Room.width(); };
    if (Fits())
        return;
    // The most characters kept that still fit, found by halving; setText() sizes the box anew.
    const auto Keep = [&](qsizetype Count) {
        setText(
            FullText.left(Count - Count / 2) + QStringLiteral("...") + FullText.right(Count / 2));
    };
    qsizetype Low = 0;
    qsizetype High = FullText.size();
    while (Low < High) {
        const qsizetype Middle = (Low + High + 1) / 2;
        Keep(Middle);
        if (Fits())
            Low = Middle;
        else
            High = Middle - 1;
    }
    Keep(Low);
}

// TForm

TForm::TForm()
    : Impl(std::make_unique<TImpl>(*this))
{
    // Linux desktop programs close their window on Ctrl+Q; the close goes the way of the
    // window's close button, so it ends the application the same way.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &Impl->Widget, [this] { Close(); });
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
    Impl->Widget.update();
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

void TSliderWidget::Place()
{
    const qreal Ratio = parentWidget() ? parentWidget()->devicePixelRatioF() : devicePixelRatioF();
    const QPointF Origin(Bounds.left() / Ratio, Bounds.top() / Ratio);
    // The small allowance keeps a quotient that should be whole from landing just below it.
    const QPoint Start(qFloor(Origin.x() + 1e-9), qFloor(Origin.y() + 1e-9));
    DrawOffset = Origin - Start;
    setGeometry(QRect(Start,
        QSize(qCeil(DrawOffset.x() + Bounds.width() - 1e-9),
            qCeil(DrawOffset.y() + Bounds.height() - 1e-9))));
}

void TSliderWidget::initStyleOption(QStyleOptionSlider* Option) const
{
    QSlider::initStyleOption(Option);
    // The widget may be a pixel larger than the slider it shows; drawing and hit tests both
    // go by the slider's own size.
    Option->rect = QRect(QPoint(0, 0), Bounds.size());
}

void TSliderWidget::paintEvent(QPaintEvent*)
{
    // As QSlider paints itself, moved by the fraction.
    QPainter Painter(this);
    Painter.translate(DrawOffset);
    QStyleOptionSlider Option;
    initStyleOption(&Option);
    Option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks)
        Option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &Option, &Painter, this);
}

TTrackBar::TTrackBar(TForm* Parent)
    : Impl(std::make_unique<TImpl>())
{
    Impl->Slider = new TSliderWidget(&Parent->Internals().Widget);
    Impl->Slider->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(Impl->Slider, &QSlider::valueChanged, Impl->Slider, [this] {
        if (OnChange)
            OnChange(this);
    });
}

// A control destroyed before its form takes its widget off the form.
TTrackBar::~TTrackBar()
{
    delete Impl->Slider.data();
}

void TTrackBar::SetBounds(int Left, int Top, int Width, int Height)
{
    // The picture beside the slider is drawn in device pixels at any scale, so the slider's
    // place is kept in device pixels too, while its size follows the scale as text does.
    Impl->Slider->Bounds = QRect(Left, Top, Width, Height);
    Impl->Slider->Place();
}

void TTrackBar::SetMin(int Value)
{
    Impl->Slider->setMinimum(Value);
}
void TTrackBar::SetMax(int Value)
{
    Impl->Slider->setMaximum(Value);
}
void TTrackBar::SetPosition(int Value)
{
    Impl->Slider->setValue(Value);
}
int TTrackBar::Position() const
{
    return Impl->Slider->value();
}

void TTrackBar::SetOrientation(TTrackBarOrientation)
{
    Impl->Slider->setOrientation(Qt::Horizontal);
}

void TTrackBar::SetTickStyle(TTickStyle)
{
    Impl->Slider->setTickPosition(QSlider::NoTicks);
}

void TTrackBar::SetLineSize(int Value)
{
    Impl->Slider->setSingleStep(Value);
}
void TTrackBar::SetPageSize(int Value)
{
    Impl->Slider->setPageStep(Value);
}

void TTrackBar::SetAccessibleName(const std::string& Value)
{
    Impl->Slider->setAccessibleName(QString::fromStdString(Value));
}

void TTrackBar::SetAccessibleDescription(const std::string& Value)
{
    Impl->Slider->setAccessibleDescription(QString::fromStdString(Value));
}

void TTrackBar::SetTabOrder(int Value)
{
    if (Value == 0)
        Impl->Slider->setFocus(Qt::OtherFocusReason);
}
