// Qt's own words, as the Qt this runs on says them: each message the program reads is brought
// about for real, in a child process, and must still be understood. When one of these fails,
// Qt's wording has changed and platform/qt/QtWords.cpp must follow it. A Wayland connection
// that breaks is said only once the connection is up, which takes a compositor: that one is
// brought about in tests/e2e/wayland, which kills sway under the window.
#include "QtWords.h"

#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int MessagePipe = -1;

constexpr const char* Unlimited = "the address space cannot be limited here";

// Each message as its length and its text, so that messages of several lines stay whole.
void Record(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    const QByteArray Text = Message.toUtf8();
    const auto Size = static_cast<std::uint32_t>(Text.size());
    [[maybe_unused]] ssize_t Written = ::write(MessagePipe, &Size, sizeof Size);
    Written = ::write(MessagePipe, Text.constData(), Size);
    if (Type == QtFatalMsg)
        ::_exit(0);
}

// Every message Qt gives while Body runs in a child process of its own, which Qt may end.
std::vector<std::string> MessagesOf(const std::function<void()>& Body)
{
    int Ends[2];
    if (::pipe(Ends) != 0)
        return {};
    const pid_t Child = ::fork();
    if (Child == 0) {
        ::close(Ends[0]);
        MessagePipe = Ends[1];
        ::alarm(20);
        qInstallMessageHandler(Record);
        Body();
        ::_exit(0);
    }
    ::close(Ends[1]);
    std::vector<std::string> Messages;
    std::uint32_t Size = 0;
    while (::read(Ends[0], &Size, sizeof Size) == sizeof Size) {
        std::string Text(Size, '\0');
        std::size_t Got = 0;
        while (Got < Size) {
            const ssize_t Now = ::read(Ends[0], Text.data() + Got, Size - Got);
            if (Now <= 0)
                break;
            Got += static_cast<std::size_t>(Now);
        }
        Messages.push_back(Text);
    }
    ::close(Ends[0]);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return Messages;
}

// The first message read as Notice, or Other; the messages are shown when there is none.
TQtWords First(const std::vector<std::string>& Messages, TQtNotice Notice)
{
    for (const std::string& Text : Messages) {
        const TQtWords Words = ReadQtMessage(Text);
        if (Words.Notice == Notice)
            return Words;
    }
    std::string All;
    for (const std::string& Text : Messages)
        All += "\n  " + Text;
    ADD_FAILURE() << "none of Qt's messages is understood; Qt's wording has changed:" << All;
    return {};
}

void StartGui(std::vector<const char*> Arguments)
{
    int Argc = static_cast<int>(Arguments.size());
    Arguments.push_back(nullptr);
    QGuiApplication App(Argc, const_cast<char**>(Arguments.data()));
}

TEST(QtWords, APlatformPluginThatIsNotThereIsNamedWithThoseThatAre)
{
    const auto Messages = MessagesOf([] { StartGui({ "test", "-platform", "nosuch" }); });
    EXPECT_EQ(First(Messages, TQtNotice::PluginMissing).Detail, "nosuch");
    ASSERT_FALSE(Messages.empty());
    const std::string Available = AvailablePlugins(Messages.back());
    EXPECT_NE(Available.find("offscreen"), std::string::npos)
        << "Qt's list of plugins is no longer read; its fatal message: " << Messages.back();
    EXPECT_NE(Available.back(), '.');
}

TEST(QtWords, APlatformPluginThatCannotStartIsNamed)
{
    const auto Messages = MessagesOf([] {
        // A display number that nothing serves.
        setenv("DISPLAY", ":65000", 1);
        StartGui({ "test", "-platform", "xcb" });
    });
    EXPECT_EQ(First(Messages, TQtNotice::PluginFailed).Detail, "xcb");
}

TEST(QtWords, AThreadThatCannotStartIsSaidWithItsReason)
{
    const auto Messages = MessagesOf([] {
        // A stack far beyond an address space limited to what is in use and a little more.
        long Pages = 0;
        if (FILE* Statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(Statm, "%ld", &Pages) != 1)
                Pages = 0;
            std::fclose(Statm);
        }
        struct rlimit Limit = {};
        getrlimit(RLIMIT_AS, &Limit);
        Limit.rlim_cur = static_cast<rlim_t>(Pages * sysconf(_SC_PAGESIZE)) + (64u << 20);
        setrlimit(RLIMIT_AS, &Limit);
        // An emulator (qemu-user) keeps such limits to itself.
        void* Probe = ::mmap(nullptr, 256u << 20, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (Probe != MAP_FAILED) {
            qWarning("%s", Unlimited);
            return;
        }
        QThread Thread;
        Thread.setStackSize(1u << 30);
        Thread.start();
    });
    if (std::find(Messages.begin(), Messages.end(), Unlimited) != Messages.end())
        GTEST_SKIP() << Unlimited;
    EXPECT_FALSE(First(Messages, TQtNotice::ThreadFailed).Detail.empty());
}

} // namespace
