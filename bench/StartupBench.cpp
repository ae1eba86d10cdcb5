// How soon the real program has its first picture on the screen, and how much memory it holds.
//
// Starts PROGRAM in FOLDER, which holds vemora.bmp, as a user would, and watches the screen from
// outside: the clock starts in the child just before exec and stops when the root window, read
// back from the X server, shows at client (250, 250) the colour the first picture has there.
// The first run is not timed: it finds where that client pixel lands on the screen, and after
// it has shown the picture for a couple of seconds its peak resident memory is read.
//
// Usage: startup_bench PROGRAM FOLDER [RUNS]
//        startup_bench PROGRAM FOLDER --against CROP NAME [--cold]
//        startup_bench PROGRAM FOLDER --before EARLIER NAME
// The second form starts the program alternately in FOLDER, which holds a big picture, and in
// CROP, which holds that picture's top-left 500 x 500 saved alone, and gives the big one's
// figures as ratios to the crop's (STARTUP_BENCH_RUNS timed starts of each, 5 unless set).
// With --cold both pictures are dropped from the page cache before each timed start, as after
// a reboot or when the file was copied in a while ago, and only the times are given.
// The third form starts PROGRAM and an EARLIER build of it alternately in FOLDER, and gives
// PROGRAM's start-up time and memory as ratios to the earlier build's.
#include "BenchClock.h"
#include "Bitmap.h"
#include "ReliefState.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int ProbeX = 250;
constexpr int ProbeY = 250;

[[noreturn]] void Fail(const char* Message)
{
    std::fprintf(stderr, "startup_bench: %s\n", Message);
    std::exit(1);
}

// Reading a window that is not mapped yet is an error we expect while waiting; the default
// handler would end the process.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The colour the program's first frame, at level 0, has at the probe, worked out with the same
// code the program runs from the vemora.bmp of the current folder; Folder names that folder in
// the failure when there is none.
unsigned long ExpectedColour(const char* Folder)
{
    if (::access(ImageFileName.c_str(), R_OK) != 0)
        Fail((std::string(Folder) + " must hold vemora.bmp").c_str());
    PrepareHeightMap();
    ShadeRows(HeightRows.data(), OutputRows.data(), 0);
    const std::uint8_t Index = OutputRows[ProbeY][ProbeX];
    const unsigned long Colour = OutputBitmap->Colours()[Index] & 0xFFFFFFu;
    if (Colour == 0)
        Fail("the probe pixel is black in the picture; nothing to tell it from the window");
    return Colour;
}

std::optional<unsigned long> Pixel(Display* Connection, Window Where, int X, int Y)
{
    XImage* Image = XGetImage(Connection, Where, X, Y, 1, 1, ~0UL, ZPixmap);
    if (!Image)
        return std::nullopt;
    const unsigned long Value = XGetPixel(Image, 0, 0) & 0xFFFFFFu;
    XDestroyImage(Image);
    return Value;
}

std::vector<unsigned long> WindowList(Display* Connection, Window Of, const char* Name)
{
    const Atom Property = XInternAtom(Connection, Name, False);
    Atom Type = 0;
    int Format = 0;
    unsigned long Count = 0, After = 0;
    unsigned char* Data = nullptr;
    std::vector<unsigned long> Result;
    if (XGetWindowProperty(Connection, Of, Property, 0, 4096, False, AnyPropertyType, &Type,
            &Format, &Count, &After, &Data)
            == Success
        && Data && Format == 32) {
        // Format 32 comes back as an array of long, whatever the size of long.
        const auto* Items = reinterpret_cast<const unsigned long*>(Data);
        Result.assign(Items, Items + Count);
    }
    if (Data)
        XFree(Data);
    return Result;
}

// The managed top-level window of process Pid, or 0 while it has none.
Window WindowOf(Display* Connection, pid_t Pid)
{
    const Window Root = XDefaultRootWindow(Connection);
    for (const unsigned long Client : WindowList(Connection, Root, "_NET_CLIENT_LIST")) {
        const std::vector<unsigned long> Owner = WindowList(Connection, Client, "_NET_WM_PID");
        if (!Owner.empty() && Owner.front() == static_cast<unsigned long>(Pid))
            return Client;
    }
    return 0;
}

struct TChild {
    pid_t Pid = 0;
    std::int64_t Started = 0; // CLOCK_MONOTONIC just before exec.
};

TChild Start(const char* Program)
{
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        Fail("no pipe");
    const pid_t Pid = ::fork();
    if (Pid < 0)
        Fail("cannot fork");
    if (Pid == 0) {
        ::close(Pipe[0]);
        const std::int64_t Now = Nanoseconds();
        if (::write(Pipe[1], &Now, sizeof Now) != sizeof Now)
            ::_exit(127);
        ::close(Pipe[1]);
        ::execl(Program, Program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(Pipe[1]);
    TChild Child { Pid, 0 };
    if (::read(Pipe[0], &Child.Started, sizeof Child.Started) != sizeof Child.Started)
        Fail("the child did not report its start");
    ::close(Pipe[0]);
    return Child;
}

void Stop(const TChild& Child)
{
    ::kill(Child.Pid, SIGTERM);
    int ExitStatus = 0;
    ::waitpid(Child.Pid, &ExitStatus, 0);
}

// Waits until Test() holds, looking every half millisecond: often enough for the figure, rare
// enough that the X server, which the program needs too, is not kept busy answering.
template <typename TTest>
bool PollUntil(TTest Test, double Seconds)
{
    const std::int64_t Deadline = Nanoseconds() + static_cast<std::int64_t>(Seconds * 1e9);
    while (!Test()) {
        if (Nanoseconds() > Deadline)
            return false;
        ::usleep(500);
    }
    return true;
}

long StatusField(pid_t Pid, const std::string& Field)
{
    std::ifstream File("/proc/" + std::to_string(Pid) + "/status");
    std::string Line;
    while (std::getline(File, Line))
        if (Line.rfind(Field + ":", 0) == 0)
            return std::strtol(Line.c_str() + Field.size() + 1, nullptr, 10);
    return -1;
}

// One program start after another in FOLDER: the median and longest time to the first picture,
// and the peak resident memory of the first start once its picture has been shown for a while.
struct TFigures {
    double Median = 0; // Milliseconds.
    double Longest = 0;
    long PeakKilobytes = 0;
    long ResidentKilobytes = 0;
    int ScreenX = 0;
    int ScreenY = 0;
};

class TStarter {
public:
    TStarter(std::string Path, Display* X, unsigned long Colour, double Patience)
        : Program(std::move(Path))
        , Connection(X)
        , Expected(Colour)
        , Limit(Patience)
    {
    }

    // The first start, untimed: where the probe lands on the screen, and the memory figures.
    void Probe(TFigures& Figures) const
    {
        const TChild First = Start(Program.c_str());
        Window Client = 0;
        if (!PollUntil(
                [&] {
                    if (!Client)
                        Client = WindowOf(Connection, First.Pid);
                    return Client && Pixel(Connection, Client, ProbeX, ProbeY) == Expected;
                },
                Limit))
            Fail("the program showed no picture in time");
        Window Child = 0;
        XTranslateCoordinates(Connection, Client, XDefaultRootWindow(Connection), ProbeX, ProbeY,
            &Figures.ScreenX, &Figures.ScreenY, &Child);
        ::usleep(2'500'000);
        Figures.PeakKilobytes = StatusField(First.Pid, "VmHWM");
        Figures.ResidentKilobytes = StatusField(First.Pid, "VmRSS");
        Stop(First);
    }

    // One timed start, in milliseconds.
    double Time(const TFigures& Figures) const
    {
        const auto Shown = [&] {
            return Pixel(
                       Connection, XDefaultRootWindow(Connection), Figures.ScreenX, Figures.ScreenY)
                == Expected;
        };
        // The last run's window must be gone, or its picture would count for this one.
        if (!PollUntil([&] { return !Shown(); }, 5))
            Fail("the previous run's picture stayed on the screen");
        const TChild Timed = Start(Program.c_str());
        const bool Appeared = PollUntil(Shown, Limit);
        const std::int64_t Seen = Nanoseconds();
        Stop(Timed);
        if (!Appeared)
            Fail("the program showed no picture in time");
        return static_cast<double>(Seen - Timed.Started) / 1e6;
    }

private:
    std::string Program;
    Display* Connection;
    unsigned long Expected;
    double Limit;
};

// Drops the picture in the current folder from the page cache, so that the next start reads it
// from the disk. Its pages must be clean first, or the kernel keeps them.
void DropFromCache()
{
    const int Fd = ::open(ImageFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        Fail("cannot open vemora.bmp to drop it from the page cache");
    if (::fdatasync(Fd) != 0 || ::posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        Fail("cannot drop vemora.bmp from the page cache");
    ::close(Fd);
}

void Summarise(std::vector<double> Times, TFigures& Figures)
{
    std::sort(Times.begin(), Times.end());
    Figures.Median = Times.size() % 2 ? Times[Times.size() / 2]
                                      : (Times[Times.size() / 2 - 1] + Times[Times.size() / 2]) / 2;
    Figures.Longest = Times.back();
}

Display* OpenDisplay()
{
    Display* Connection = XOpenDisplay(nullptr);
    if (!Connection)
        Fail("cannot open the display");
    XSetErrorHandler(IgnoreErrors);
    return Connection;
}

// The program started in FOLDER on its own, against its start-up goals.
int Alone(const std::string& Program, int Runs)
{
    const unsigned long Expected = ExpectedColour("FOLDER");
    Display* Connection = OpenDisplay();
    const TStarter Starter(Program, Connection, Expected, 10);
    TFigures Figures;
    Starter.Probe(Figures);
    std::vector<double> Times;
    for (int Run = 0; Run < Runs; ++Run) {
        Times.push_back(Starter.Time(Figures));
        std::printf("run %d: first picture after %.1f ms\n", Run + 1, Times.back());
    }
    XCloseDisplay(Connection);
    Summarise(Times, Figures);

    const double Peak = static_cast<double>(Figures.PeakKilobytes) / 1024;
    std::printf("probe at client (%d, %d) = screen (%d, %d), colour #%06lx\n", ProbeX, ProbeY,
        Figures.ScreenX, Figures.ScreenY, Expected);
    std::printf("resident after 2.5 s: VmRSS %ld kB, VmHWM %ld kB\n", Figures.ResidentKilobytes,
        Figures.PeakKilobytes);
    std::printf("start to first picture: median %.1f ms, max %.1f ms over %zu runs (goal: <= 110 "
                "ms) %s\n",
        Figures.Median, Figures.Longest, Times.size(), Figures.Longest <= 110 ? "met" : "MISSED");
    std::printf("peak resident memory: VmHWM %.1f MiB (goal: <= 40 MB) %s\n", Peak,
        Figures.PeakKilobytes > 0 && Figures.PeakKilobytes <= 40 * 1024 ? "met" : "MISSED");
    return 0;
}

// A big picture in FOLDER against its own top-left 500 x 500 saved alone in CROP: the starts
// alternate, so both see the same machine, and the figures are ratios of the two.
int Against(const std::string& Program, const std::string& Crop, const std::string& Name, int Runs,
    bool Cold)
{
    const std::string Big = std::filesystem::current_path().string();
    // Both show the same first picture; it is worked out from the small file, which is quick.
    if (::chdir(Crop.c_str()) != 0)
        Fail("CROP must hold vemora.bmp");
    const unsigned long Expected = ExpectedColour("CROP");
    Display* Connection = OpenDisplay();
    // A slow reader may take a minute or more for the biggest files; the figure still counts.
    const TStarter Starter(Program, Connection, Expected, 300);
    TFigures CropFigures, BigFigures;
    Starter.Probe(CropFigures);
    if (::chdir(Big.c_str()) != 0)
        Fail("FOLDER went away");
    Starter.Probe(BigFigures);
    std::vector<double> CropTimes, BigTimes;
    for (int Run = 0; Run < Runs; ++Run) {
        if (::chdir(Crop.c_str()) != 0)
            Fail("CROP went away");
        if (Cold)
            DropFromCache();
        CropTimes.push_back(Starter.Time(CropFigures));
        if (::chdir(Big.c_str()) != 0)
            Fail("FOLDER went away");
        if (Cold)
            DropFromCache();
        BigTimes.push_back(Starter.Time(BigFigures));
    }
    XCloseDisplay(Connection);
    Summarise(CropTimes, CropFigures);
    Summarise(BigTimes, BigFigures);

    const double Time = BigFigures.Median / CropFigures.Median;
    if (Cold) {
        std::printf("%s, cold: first picture after %.1f ms, its crop %.1f ms: %.2f x its crop "
                    "(goal: <= 1.3 x, better 1.1 x) %s\n",
            Name.c_str(), BigFigures.Median, CropFigures.Median, Time,
            Time <= 1.1       ? "met, and the better one"
                : Time <= 1.3 ? "met"
                              : "MISSED");
        return 0;
    }
    const double Memory = static_cast<double>(BigFigures.PeakKilobytes)
        / static_cast<double>(std::max(CropFigures.PeakKilobytes, 1L));
    std::printf("%s: first picture after %.1f ms, its crop %.1f ms: %.2f x its crop (goal: <= "
                "1.3 x) %s\n",
        Name.c_str(), BigFigures.Median, CropFigures.Median, Time, Time <= 1.3 ? "met" : "MISSED");
    std::printf("%s: peak memory %.1f MiB, its crop %.1f MiB: %.2f x its crop (goal: <= 1.1 x) "
                "%s\n",
        Name.c_str(), static_cast<double>(BigFigures.PeakKilobytes) / 1024,
        static_cast<double>(CropFigures.PeakKilobytes) / 1024, Memory,
        Memory <= 1.1 ? "met" : "MISSED");
    return 0;
}

// Two builds of the program in the same folder, alternately: the ratios of this build's figures
// to the earlier one's.
int Before(
    const std::string& Program, const std::string& Earlier, const std::string& Name, int Runs)
{
    const unsigned long Expected = ExpectedColour("FOLDER");
    Display* Connection = OpenDisplay();
    const TStarter Now(Program, Connection, Expected, 300);
    const TStarter Then(Earlier, Connection, Expected, 300);
    TFigures NowFigures, ThenFigures;
    Now.Probe(NowFigures);
    Then.Probe(ThenFigures);
    std::vector<double> NowTimes, ThenTimes;
    for (int Run = 0; Run < Runs; ++Run) {
        ThenTimes.push_back(Then.Time(ThenFigures));
        NowTimes.push_back(Now.Time(NowFigures));
    }
    XCloseDisplay(Connection);
    Summarise(NowTimes, NowFigures);
    Summarise(ThenTimes, ThenFigures);
    const double Time = NowFigures.Median / ThenFigures.Median;
    const double Memory = static_cast<double>(NowFigures.PeakKilobytes)
        / static_cast<double>(std::max(ThenFigures.PeakKilobytes, 1L));
    std::printf("%s: first picture after %.1f ms, the earlier build %.1f ms: %.2f x; peak memory "
                "%.1f MiB against %.1f MiB: %.2f x\n",
        Name.c_str(), NowFigures.Median, ThenFigures.Median, Time,
        static_cast<double>(NowFigures.PeakKilobytes) / 1024,
        static_cast<double>(ThenFigures.PeakKilobytes) / 1024, Memory);
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    const bool Cold = Argc == 7 && std::strcmp(Argv[6], "--cold") == 0;
    const bool Pair = (Argc == 6 || Cold) && std::strcmp(Argv[3], "--against") == 0;
    const bool Builds = Argc == 6 && std::strcmp(Argv[3], "--before") == 0;
    if (!Pair && !Builds && (Argc < 3 || Argc > 4)) {
        std::fputs("usage: startup_bench PROGRAM FOLDER [RUNS]\n"
                   "       startup_bench PROGRAM FOLDER --against CROP NAME [--cold]\n"
                   "       startup_bench PROGRAM FOLDER --before EARLIER NAME\n",
            stderr);
        return 2;
    }
    // The program and the crop are found before moving to the picture's folder.
    const std::string Program = std::filesystem::absolute(Argv[1]).string();
    const std::string Crop = Pair || Builds ? std::filesystem::absolute(Argv[4]).string() : "";
    if (::chdir(Argv[2]) != 0)
        Fail("cannot enter FOLDER");
    if (Builds) {
        const char* Runs = std::getenv("STARTUP_BENCH_RUNS");
        return Before(Program, Crop, Argv[5], Runs ? std::max(std::atoi(Runs), 1) : 5);
    }
    if (Pair) {
        const char* Runs = std::getenv("STARTUP_BENCH_RUNS");
        return Against(Program, Crop, Argv[5], Runs ? std::max(std::atoi(Runs), 1) : 5, Cold);
    }
    return Alone(Program, Argc == 4 ? std::atoi(Argv[3]) : 10);
}
