#include "Forms.h"

#include "Exceptions.h"
#include "Forms_p.h"
#include "MemoryLimit.h"
#include "QtWords.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QResource>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <initializer_list>
#include <iterator>
#include <new>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The class library's default title: the program file's name without its folder, cut at its
// first ".", every character after the first in lower case. /proc/self/exe names the file that
// is running, whatever name it was started by, and is there before Qt is. Worked out once into
// a buffer of its own, allocating nothing, so that a line can be said when memory ran out.
char TitleText[256];

const char* CachedTitle()
{
    if (TitleText[0])
        return TitleText;
    char Path[4096];
    const ssize_t Length = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
    Path[Length > 0 ? Length : 0] = '\0';
    const char* Name = std::strrchr(Path, '/');
    Name = Name ? Name + 1 : Path;
    std::size_t Size = 0;
    for (; Name[Size] && Name[Size] != '.' && Size + 1 < sizeof TitleText; ++Size)
        TitleText[Size] = Size == 0
            ? Name[Size]
            : static_cast<char>(std::tolower(static_cast<unsigned char>(Name[Size])));
    TitleText[Size] = '\0';
    return TitleText;
}

// Says "TITLE: " and the pieces on standard error as one line, allocating nothing.
void Say(std::initializer_list<const char*> Pieces)
{
    std::fputs(CachedTitle(), stderr);
    std::fputs(": ", stderr);
    for (const char* Piece : Pieces)
        std::fputs(Piece, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

// The limit's words for a line that says memory ran out, in a buffer of their own.
const char* LimitWords()
{
    static char Text[160];
    MemoryLimitWords(Text, sizeof Text);
    return Text;
}

// Room to spare: what opening the display takes, or the error box; with less, a failure there
// is put down to memory, and the box is not begun.
constexpr std::size_t DisplayRoom = 16u << 20;
constexpr std::size_t BoxRoom = 8u << 20;

// Says the last line and ends the process with status 1. Qt may report the same end from two
// threads at once (a broken connection is seen by its reader and by the main thread): the
// first says it, the others wait for the end, so that the line stays whole and alone.
std::atomic_flag Ending = ATOMIC_FLAG_INIT;
[[noreturn]] void SayAndEnd(std::initializer_list<const char*> Pieces)
{
    if (Ending.test_and_set())
        for (;;)
            ::pause();
    Say(Pieces);
    ::_exit(1);
}

[[noreturn]] void SayShortOfMemory(const char* What)
{
    SayAndEnd({ "not enough memory ", What, LimitWords() });
}

// Start-up under a memory limit (ulimit -v or -d). The toolkit's libraries do not all survive an
// allocation that fails: GLib aborts, Qt's X connection can be left null and crash, or, when its
// integration fails half made, wait for ever on its event thread. While the limit is set, from
// the display's opening until the first window has been drawn, an abort or a crash says the
// shortage line and ends with status 1, and a watchdog does the same should a step never end.
// Without a limit nothing of this is set up, and the program behaves as it always did.
//
// The handler is async-signal-safe: it reads a line made beforehand and calls only write(2)
// and _exit(2). The crash signals run on a stack of their own, since a stack that could not
// grow is one way memory runs out. The watchdog is alarm(2): no thread to start, where a
// thread may be what cannot be had.
constexpr unsigned StartWatchSeconds = 5;
const int GuardedSignals[] = { SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGALRM };
struct sigaction HandlersBefore[std::size(GuardedSignals)];
char GuardLine[512];
std::size_t GuardLength = 0;
bool Guarded = false;
bool GuardOver = false;
alignas(16) char GuardStack[64 << 10];

bool MemoryIsLimited()
{
    struct rlimit Limit = {};
    for (const int Resource : { RLIMIT_AS, RLIMIT_DATA })
        if (::getrlimit(Resource, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
            return true;
    return false;
}

void OnStartFailed(int Signal)
{
    // Another thread already ending says its own line; a stuck step waits for its end, and
    // a crash ends without a second line.
    if (Ending.test_and_set()) {
        if (Signal == SIGALRM)
            return;
        ::_exit(1);
    }
    std::size_t Written = 0;
    while (Written < GuardLength) {
        const ssize_t Done = ::write(STDERR_FILENO, GuardLine + Written, GuardLength - Written);
        if (Done <= 0)
            break;
        Written += static_cast<std::size_t>(Done);
    }
    ::_exit(1);
}

// Begins the guard, if memory is limited; the watchdog starts over with each call.
void GuardStart()
{
    if (!Guarded) {
        if (GuardOver || !MemoryIsLimited())
            return;
        const int Length = std::snprintf(GuardLine, sizeof GuardLine,
            "%s: not enough memory to start%s\n", CachedTitle(), LimitWords());
        GuardLength = Length < 0 ? 0 : std::min(sizeof GuardLine - 1, std::size_t(Length));
        stack_t Stack = {};
        Stack.ss_sp = GuardStack;
        Stack.ss_size = sizeof GuardStack;
        ::sigaltstack(&Stack, nullptr);
        struct sigaction Action = {};
        Action.sa_handler = OnStartFailed;
        Action.sa_flags = SA_ONSTACK;
        ::sigfillset(&Action.sa_mask);
        for (std::size_t Index = 0; Index < std::size(GuardedSignals); ++Index)
            ::sigaction(GuardedSignals[Index], &Action, &HandlersBefore[Index]);
        Guarded = true;
        // GLib's main loop, which Qt runs its threads' events on when it can, ends the process
        // when an allocation fails: it aborts, or, where its warning cannot be allocated,
        // calls itself until a thread's stack overflows, where no handler can run. Qt's own
        // event loop is the same to this program, and is what it gets without GLib. Set while
        // only this thread runs, and before Qt reads it.
        ::setenv("QT_NO_GLIB", "1", 0);
    }
    ::alarm(StartWatchSeconds);
}

// Stops the watchdog only: a step that waits on the user is next.
void GuardPause()
{
    if (Guarded)
        ::alarm(0);
}

// Ends the guard: the handlers of before, and no stack of its own.
void GuardEnd()
{
    if (!Guarded)
        return;
    ::alarm(0);
    for (std::size_t Index = 0; Index < std::size(GuardedSignals); ++Index)
        ::sigaction(GuardedSignals[Index], &HandlersBefore[Index], nullptr);
    stack_t Stack = {};
    Stack.ss_flags = SS_DISABLE;
    ::sigaltstack(&Stack, nullptr);
    Guarded = false;
    GuardOver = true;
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
bool OpeningDisplay = false;
QtMessageHandler QtsOwnHandler = nullptr;

std::string PlatformFailureLine(const std::string& Fatal)
{
    const std::string& Plugin = FirstFailure.Plugin;
    if (FirstFailure.Missing) {
        const std::string Available = AvailablePlugins(Fatal);
        // Under a memory limit Qt may fail to look at its plugin folder at all and then calls
        // the plugin asked for missing, with none available: that is memory, not the install.
        if (Available.empty() && *LimitWords() != '\0')
            return std::string("not enough memory to open the display") + LimitWords();
        return "there is no Qt platform plugin \"" + Plugin + "\""
            + (Available.empty() ? std::string() : "; there are: " + Available);
    }
    // A plugin found without the memory to load it, or to reach its display, says nothing of
    // the kind; how much room is left does.
    if (MemoryIsShort(DisplayRoom))
        return std::string("not enough memory to open the display") + LimitWords();
    if (Plugin == "xcb")
        return "cannot open the display; is DISPLAY set to a running X server?";
    if (Plugin.rfind("wayland", 0) == 0)
        return "cannot connect to the Wayland compositor; is WAYLAND_DISPLAY set to a running one?";
    if (!Plugin.empty())
        return "the Qt platform plugin \"" + Plugin + "\" could not be started";
    // A plugin that started and then gave up: its own words.
    return "cannot open the display: " + Fatal.substr(0, Fatal.find('\n'));
}

// Qt's messages for the life of the program. What must end it, with a line and status 1 rather
// than a hang or Qt's own status, is read in QtWords; everything else is Qt's to print, but for
// the warnings while the display is opened, which the line about a failed display replaces.
void QtMessages(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
{
    const std::string Text = Message.toStdString();
    const TQtWords Words = ReadQtMessage(Text);
    switch (Words.Notice) {
    case TQtNotice::ThreadFailed:
        // Nothing of Qt's works without its threads: the D-Bus connection and the screen
        // reader's bridge would wait on one for ever.
        if (MemoryIsShort(DisplayRoom))
            SayShortOfMemory("to start");
        SayAndEnd({ "cannot start a thread: ", Words.Detail.c_str() });
    case TQtNotice::WaylandBroke:
        // A desktop that restarts its compositor asks Qt to reconnect (Plasma does), and Qt
        // 6.8 then tries to: that is left to it. Where nothing comes back to reconnect to, Qt
        // ends the program itself, with status 1, after this line.
        if (qEnvironmentVariableIsSet("QT_WAYLAND_RECONNECT")) {
            Say({ "the Wayland compositor went away; reconnecting, as QT_WAYLAND_RECONNECT asks" });
            return;
        }
        [[fallthrough]];
    case TQtNotice::WaylandBrokeWhileWaiting:
        SayAndEnd({ "the Wayland compositor went away" });
    case TQtNotice::WaylandFailed:
        SayAndEnd({ "the connection to the Wayland compositor failed: ", Words.Detail.c_str() });
    case TQtNotice::PluginMissing:
    case TQtNotice::PluginFailed:
        if (OpeningDisplay && FirstFailure.Plugin.empty())
            FirstFailure = { Words.Detail, Words.Notice == TQtNotice::PluginMissing };
        break;
    case TQtNotice::Other:
        break;
    }
    if (OpeningDisplay && Type == QtFatalMsg) {
        const std::string Line = PlatformFailureLine(Text);
        SayAndEnd({ Line.c_str() });
    }
    if (OpeningDisplay)
        return;
    if (QtsOwnHandler)
        QtsOwnHandler(Type, Context, Message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(Type, Context, Message)));
}

// The last resort for memory that ran out where nothing could catch it (the toolkit's own
// start-up, a destructor, a handler that was itself short of memory): a line and status 1, not
// an abort.
std::terminate_handler OwnTerminate = nullptr;
[[noreturn]] void OnTerminate()
{
    if (const std::exception_ptr Current = std::current_exception()) {
        try {
            std::rethrow_exception(Current);
        } catch (const std::bad_alloc&) {
            SayShortOfMemory("to go on");
        } catch (...) {
        }
    }
    if (OwnTerminate)
        OwnTerminate();
    std::abort();
}

// Qt's libraries allocate as they are loaded, before main and before any constructor of ours,
// so the last resort is set up first of all: a program's pre-initialisers run before those of
// the libraries it loads.
// A library that cannot allocate may also end the process itself, with exit(3) and words of
// its own: OpenMP's runtime as it is loaded, Qt's X connection when it breaks for want of memory.
// Under a limit, an end that comes before the program's own objects are made, or while the
// guard stands, says the shortage line too. atexit takes its first handlers without allocating.
bool MainStarted = false;
void AtExit()
{
    if ((MainStarted && !Guarded) || !MemoryIsLimited() || Ending.test_and_set())
        return;
    Say({ "not enough memory to start", LimitWords() });
}

void BeforeLibraries(int, char**, char**)
{
    CachedTitle();
    OwnTerminate = std::set_terminate(OnTerminate);
    std::atexit(AtExit);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const RunBeforeLibraries)(int, char**, char**)
    = BeforeLibraries;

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
    // The program's own static objects are made after those of the libraries it loads.
    MainStarted = true;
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
    QtsOwnHandler = qInstallMessageHandler(QtMessages);
    OpeningDisplay = true;
    GuardStart();
    try {
        Impl->Qt = std::make_unique<QApplication>(Argc, Argv);
    } catch (const std::bad_alloc&) {
        SayShortOfMemory("to open the display");
    }
    // Reading the picture may take its time: no watchdog for that.
    GuardPause();
    OpeningDisplay = false;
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
    GuardStart();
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
            // Shown, and everything said to it so far done: what follows is the program's own
            // waiting, which no watchdog may cut short. A crash is still a shortage until the
            // window has been drawn once: some compositors ask for the first frame only now.
            if (FMainForm && FMainForm->Impl->Widget.Painted)
                GuardEnd();
            else
                GuardPause();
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
    GuardEnd();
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
    return CachedTitle();
}

void TApplication::ShowException(const std::exception& Failure)
{
    // Said in pieces, allocating nothing, since memory may be what ran out; a bare
    // std::bad_alloc is said as the shortage it is.
    const auto* Ours = dynamic_cast<const Exception*>(&Failure);
    const bool Memory = dynamic_cast<const EOutOfMemory*>(&Failure)
        || (!Ours && dynamic_cast<const std::bad_alloc*>(&Failure));
    const char* Message = Ours || !Memory ? Failure.what() : SOutOfMemory;
    const bool Dot
        = *Message && static_cast<unsigned char>(Message[std::strlen(Message) - 1]) > '.';
    Say({ Message, Dot ? "." : "" });
    // What the program knows beyond the box's text goes to standard error only.
    const char* Limit = Memory ? LimitWords() : "";
    if (Ours && !Ours->Reason().empty()) {
        if (Ours->Subject().empty())
            Say({ Ours->Reason().c_str(), Limit });
        else
            Say({ Ours->Subject().c_str(), ": ", Ours->Reason().c_str(), Limit });
    } else if (Memory) {
        Say({ "memory ran out", Limit });
    }
    if (NobodyCanSee() && !BoxesUnseen)
        return;
    // Qt does not survive an allocation that fails inside it (it crashes unwinding), so the box
    // is not even begun without room to spare.
    if (MemoryIsShort(BoxRoom)) {
        Say({ "not enough memory to show the error box", LimitWords() });
        return;
    }
    // The box waits on the user, so no watchdog; a crash while it is made is still a shortage.
    GuardPause();
    try {
        TErrorBox Box(QString::fromUtf8(CachedTitle()),
            QString::fromUtf8(Message) + QLatin1String(Dot ? "." : ""));
        Box.exec();
    } catch (const std::bad_alloc&) {
        // The lines above said it all; the program ends with status 1 as after a box.
        Say({ "not enough memory to show the error box", LimitWords() });
    }
    GuardEnd();
}
