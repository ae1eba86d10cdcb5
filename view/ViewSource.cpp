#include "ViewSource.h"

#include "Bitmap.h"
#include "ByteSource.h"
#include "Exceptions.h"
#include "PictureReader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::optional<TFileVersion> VersionNow(const std::string& FileName)
{
    struct stat Info = {};
    if (::stat(FileName.c_str(), &Info) != 0)
        return std::nullopt;
    return TFileVersion { Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim.tv_sec,
        Info.st_mtim.tv_nsec };
}

TPictureWindow WindowOf(const TView& View)
{
    return { static_cast<int>(ViewSide), static_cast<int>(ViewSide), View.X, View.Y,
        static_cast<int>(View.Zoom) };
}

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long a read may take before the line under the slider says how far it has got: a quicker
// one would only flash it.
constexpr std::int64_t QuietNanoseconds = 500'000'000;

// The whole picture's 8-bit heights at 1:1, upright, seen as an uncompressed top-down 8-bit BMP
// with the picture's table, whose rows are the picture's own bytes (a BMP row is padded to 4
// bytes, as a picture's is). The BMP reader then works out any view of it by the same rules, and
// through the same height grid, as the picture's own reader works it out from the file: the
// bytes and table at 1:1, the grey of each entry by the rule averaged at any other zoom.
class TKeptSource final : public TByteSource {
public:
    explicit TKeptSource(const TPicture& Kept)
        : Picture(Kept)
    {
        const auto Put16 = [&](std::size_t At, std::uint32_t Value) {
            Header[At] = static_cast<std::uint8_t>(Value);
            Header[At + 1] = static_cast<std::uint8_t>(Value >> 8);
        };
        const auto Put32 = [&](std::size_t At, std::uint32_t Value) {
            Put16(At, Value & 0xFFFF);
            Put16(At + 2, Value >> 16);
        };
        const auto Pixels = static_cast<std::uint32_t>(Picture.Pixels.size());
        Header[0] = 'B';
        Header[1] = 'M';
        Put32(2, static_cast<std::uint32_t>(HeaderBytes) + Pixels);
        Put32(10, HeaderBytes);
        Put32(14, 40);
        Put32(18, static_cast<std::uint32_t>(Picture.Width));
        Put32(22, static_cast<std::uint32_t>(-Picture.Height)); // Top-down.
        Put16(26, 1);
        Put16(28, 8);
        Put32(34, Pixels);
        Put32(46, 256);
        for (std::size_t Entry = 0; Entry < 256; ++Entry) {
            const std::uint32_t Colour = Picture.Colours[Entry];
            Header[54 + 4 * Entry] = static_cast<std::uint8_t>(Colour);
            Header[55 + 4 * Entry] = static_cast<std::uint8_t>(Colour >> 8);
            Header[56 + 4 * Entry] = static_cast<std::uint8_t>(Colour >> 16);
        }
    }

    std::uint64_t Size() const override { return HeaderBytes + Picture.Pixels.size(); }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override
    {
        if (Offset > Size() || Target.size() > Size() - Offset)
            return false;
        std::size_t Done = 0;
        if (Offset < HeaderBytes) {
            Done = std::min<std::size_t>(Target.size(), HeaderBytes - Offset);
            std::memcpy(Target.data(), Header.data() + Offset, Done);
        }
        if (Done < Target.size())
            std::memcpy(Target.data() + Done, Picture.Pixels.data() + (Offset + Done - HeaderBytes),
                Target.size() - Done);
        return true;
    }

private:
    static constexpr std::size_t HeaderBytes = 14 + 40 + 4 * 256;
    const TPicture& Picture;
    std::array<std::uint8_t, HeaderBytes> Header {};
};

// Whether the file is of a kind that never holds deeper samples (JPEG, BMP), by its first bytes.
bool OfEightBitKind(const std::string& FileName)
{
    // O_NONBLOCK: a FIFO put in the file's place must not hang the worker.
    const int File = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (File < 0)
        return false;
    std::array<unsigned char, 2> Start {};
    const bool Read = ::pread(File, Start.data(), Start.size(), 0) == 2;
    ::close(File);
    return Read && ((Start[0] == 0xFF && Start[1] == 0xD8) || (Start[0] == 'B' && Start[1] == 'M'));
}

} // namespace

// The whole picture's heights, and the version of the file they came from.
struct TViewSource::TCache {
    TPicture Whole;
    TFileVersion Version;
    std::string SourcePath;
};

// What the worker and the user-interface thread share. Results carry the number of the request
// they answer; only the newest request's is ever handed over.
struct TViewSource::TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Stopping = false;
    std::optional<TView> Pending;
    std::uint64_t PendingNumber = 0;
    std::atomic<std::uint64_t> Newest { 0 };
    bool Answered = false;
    std::uint64_t AnswerNumber = 0;
    TView AnswerView;
    std::optional<TPictureFile> Answer;
    std::exception_ptr AnswerFailure;
    bool WantCache = false;
    bool CacheTried = false;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    // The worker's alone, once made; Cached() only looks whether there is one.
    std::shared_ptr<const TCache> Cache;
    std::atomic<bool> HasCache { false };
    // The read under way: since when, and how far into the file.
    std::atomic<std::int64_t> ReadSince { 0 };
    std::atomic<std::uint64_t> Reached { 0 };
    std::atomic<std::uint64_t> FileSize { 1 };
};

TViewSource::TViewSource(std::string FileName, TViewReading Reading)
    : FReading(Reading)
    , FFileName(std::move(FileName))
    , FShared(std::make_unique<TShared>())
{
}

TViewSource::~TViewSource()
{
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Stopping = true;
    }
    FShared->Wake.notify_all();
    if (FWorker.joinable())
        FWorker.join();
}

bool TViewSource::ReadsInTheBackground() const
{
    return FWidth > 0 && FHeight > 0 && FWidth * FHeight > FReading.AtOncePixels;
}

void TViewSource::StartWorker()
{
    if (!ReadsInTheBackground())
        return;
    {
        const std::lock_guard Guard(FShared->Lock);
        FShared->Width = FWidth;
        FShared->Height = FHeight;
        FShared->WantCache = FReading.CacheBytes > 0
            && static_cast<std::int64_t>(RowStride(FWidth)) * FHeight <= FReading.CacheBytes;
    }
    FShared->Wake.notify_all();
    if (!FWorker.joinable())
        FWorker = std::thread([this] { Work(); });
}

void TViewSource::Request(const TView& View)
{
    FFinished.reset();
    FFailure = nullptr;
    const std::uint64_t Number = ++FShared->Newest;
    if (ReadsInTheBackground()) {
        {
            const std::lock_guard Guard(FShared->Lock);
            FShared->Pending = View;
            FShared->PendingNumber = Number;
            FShared->Answered = false;
            FShared->Answer.reset();
            FShared->AnswerFailure = nullptr;
        }
        FShared->Wake.notify_all();
        StartWorker();
        return;
    }
    {
        // Whatever the worker still reads is older than this.
        const std::lock_guard Guard(FShared->Lock);
        FShared->Pending.reset();
        FShared->Answered = false;
        FShared->Answer.reset();
        FShared->AnswerFailure = nullptr;
    }
    try {
        TPictureFile Read = ReadPictureFile(FFileName, WindowOf(View));
        FSourcePath = std::move(Read.SourcePath);
        FFinished = std::move(Read.Picture);
        FRead = View;
    } catch (...) {
        FFailure = std::current_exception();
    }
}

std::optional<TPicture> TViewSource::Take()
{
    {
        const std::lock_guard Guard(FShared->Lock);
        if (FShared->Answered && FShared->AnswerNumber == FShared->Newest) {
            FShared->Answered = false;
            if (FShared->AnswerFailure) {
                FFailure = std::exchange(FShared->AnswerFailure, nullptr);
            } else if (FShared->Answer) {
                FSourcePath = std::move(FShared->Answer->SourcePath);
                FFinished = std::move(FShared->Answer->Picture);
                FRead = FShared->AnswerView;
            }
            FShared->Answer.reset();
        }
    }
    if (FFailure)
        std::rethrow_exception(std::exchange(FFailure, nullptr));
    if (!FFinished)
        return std::nullopt;
    std::optional<TPicture> Finished = std::exchange(FFinished, std::nullopt);
    // A reader that does not know the whole sides has given all it holds from the origin.
    FWidth = Finished->FullWidth > 0 ? Finished->FullWidth : FRead.X + Finished->Width;
    FHeight = Finished->FullHeight > 0 ? Finished->FullHeight : FRead.Y + Finished->Height;
    FTaken = FRead;
    StartWorker();
    return Finished;
}

double TViewSource::Progress() const
{
    const std::int64_t Since = FShared->ReadSince;
    if (Since == 0 || NowNanoseconds() - Since < QuietNanoseconds)
        return 1.0;
    const double Part = static_cast<double>(FShared->Reached)
        / static_cast<double>(std::max<std::uint64_t>(FShared->FileSize, 1));
    return std::clamp(Part, 0.0, 0.99);
}

bool TViewSource::Cached() const
{
    return FShared->HasCache;
}

void TViewSource::SetSides(std::int64_t Width, std::int64_t Height, std::string SourcePath)
{
    FWidth = Width;
    FHeight = Height;
    FSourcePath = std::move(SourcePath);
    StartWorker();
}

void TViewSource::Work()
{
    TShared& Shared = *FShared;
    for (;;) {
        std::unique_lock Guard(Shared.Lock);
        Shared.Wake.wait(Guard, [&] {
            return Shared.Stopping || Shared.Pending || (Shared.WantCache && !Shared.CacheTried);
        });
        if (Shared.Stopping)
            return;
        if (!Shared.Pending) {
            Shared.CacheTried = true;
            Guard.unlock();
            BuildCache();
            continue;
        }
        const TView View = *Shared.Pending;
        const std::uint64_t Number = Shared.PendingNumber;
        Shared.Pending.reset();
        Guard.unlock();

        std::optional<TPictureFile> Answer;
        std::exception_ptr Failure;
        try {
            std::shared_ptr<const TCache> Cache = Shared.Cache;
            if (Cache && VersionNow(FFileName) != Cache->Version) {
                // The file changed since its heights were kept: they are no longer its.
                Shared.Cache.reset();
                Shared.HasCache = false;
                Cache.reset();
            }
            if (Cache) {
                TPictureFile Read;
                Read.Picture = ReadPicture(TKeptSource(Cache->Whole), WindowOf(View));
                Read.SourcePath = Cache->SourcePath;
                Answer = std::move(Read);
            } else {
                Shared.Reached = 0;
                Shared.ReadSince = NowNanoseconds();
                Answer = ReadPictureFile(
                    FFileName, WindowOf(View), [&](std::uint64_t Reached, std::uint64_t Size) {
                        Shared.Reached = std::max<std::uint64_t>(Shared.Reached, Reached);
                        Shared.FileSize = Size;
                        return Number == Shared.Newest && !Shared.Stopping;
                    });
            }
        } catch (...) {
            Failure = std::current_exception();
        }
        Shared.ReadSince = 0;

        Guard.lock();
        if (Number == Shared.Newest) {
            Shared.Answered = true;
            Shared.AnswerNumber = Number;
            Shared.AnswerView = View;
            Shared.Answer = std::move(Answer);
            Shared.AnswerFailure = Failure;
        }
    }
}

// Reads the whole picture at 1:1 once, when nothing else is asked for. A picture of deeper
// samples is not kept: its heights depend on each view's extremes, and its samples would not fit.
// Nor is a file that changed while it was read.
void TViewSource::BuildCache()
{
    TShared& Shared = *FShared;
    const auto Going = [&](std::uint64_t, std::uint64_t) { return !Shared.Stopping; };
    try {
        std::optional<TFileVersion> Version = VersionNow(FFileName);
        // Only PNG and PNM hold deeper samples; a first pixel tells, where a JPEG would be
        // decoded whole to give it.
        if (!OfEightBitKind(FFileName)) {
            const TPictureFile Probe = ReadPictureFile(FFileName, { 1, 1 }, Going);
            if (Probe.Picture.Stretched || !Probe.Version || Probe.Version != Version)
                return;
        }
        TPictureFile Whole = ReadPictureFile(FFileName, { 65535, 65535, 0, 0, 1 }, Going);
        if (!Whole.Version || Whole.Version != Version || Whole.Picture.Stretched
            || Whole.Picture.Width != Shared.Width || Whole.Picture.Height != Shared.Height)
            return;
        auto Cache = std::make_shared<TCache>();
        Cache->Whole = std::move(Whole.Picture);
        Cache->Version = *Whole.Version;
        Cache->SourcePath = std::move(Whole.SourcePath);
        Shared.Cache = std::move(Cache);
        Shared.HasCache = true;
    } catch (const std::exception&) {
        // Views are then read from the file, which says what is wrong with it.
    }
}
