// The picture reader alone, keeping the top-left 500 x 500 as the program does, for the table
// per format in script/bench.
//
// Usage: reader_bench RUNS FILE [FILE...]
// Reads the files by turns, RUNS rounds, each from the page cache, so that whatever else the
// machine does lands on all of them alike. Prints one line per file, tab-separated: "ok
// WIDTHxHEIGHT" or "fails: REASON", its median time in ms, and the median over the rounds of
// its time over the first file's. The last line is the process's peak resident memory (VmHWM,
// which unlike getrusage's figure starts afresh at exec), which means something with one file.
#include "BenchClock.h"
#include "Exceptions.h"
#include "PictureReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

long PeakKilobytes()
{
    std::ifstream Status("/proc/self/status");
    std::string Line;
    while (std::getline(Status, Line))
        if (Line.rfind("VmHWM:", 0) == 0)
            return std::atol(Line.c_str() + 6);
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 3) {
        std::fputs("usage: reader_bench RUNS FILE [FILE...]\n", stderr);
        return 2;
    }
    const int Runs = std::max(std::atoi(Argv[1]), 1);
    struct TFile {
        int Fd = -1;
        off_t Size = 0;
        std::string Outcome;
        std::vector<double> Times;
    };
    std::vector<TFile> Files;
    for (int I = 2; I < Argc; ++I) {
        TFile File;
        File.Fd = ::open(Argv[I], O_RDONLY | O_CLOEXEC);
        struct stat Info = {};
        if (File.Fd < 0 || ::fstat(File.Fd, &Info) != 0) {
            std::perror(Argv[I]);
            return 2;
        }
        File.Size = Info.st_size;
        Files.push_back(File);
    }
    for (int Run = 0; Run < Runs; ++Run)
        for (TFile& File : Files) {
            const std::int64_t Start = Nanoseconds();
            try {
                const TPicture Image = ReadPicture(TFileSource(File.Fd, File.Size), { 500, 500 });
                File.Outcome
                    = "ok " + std::to_string(Image.Width) + "x" + std::to_string(Image.Height);
            } catch (const EBitmapError& Failure) {
                File.Outcome = "fails: " + Failure.Reason();
            }
            File.Times.push_back(static_cast<double>(Nanoseconds() - Start) / 1e6);
        }
    for (const TFile& File : Files) {
        std::vector<double> Ratios;
        for (int Run = 0; Run < Runs; ++Run)
            Ratios.push_back(File.Times[static_cast<std::size_t>(Run)]
                / std::max(Files[0].Times[static_cast<std::size_t>(Run)], 1e-6));
        std::printf("%s\t%.3f\t%.3f\n", File.Outcome.c_str(), Median(File.Times), Median(Ratios));
        ::close(File.Fd);
    }
    std::printf("%ld\n", PeakKilobytes());
    return 0;
}
