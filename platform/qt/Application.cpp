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
