#include "ViewSource.h"

#include "Bitmap.h"
#include "Exceptions.h"
#include "PngIndex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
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

// Rows of blocks of a zoomed view of the whole picture's heights, each block the mean of its
// pixels' greys, cut to the picture. Rows of blocks are independent of each other, so several
// threads may each work out a band of them.
struct TBlockRows {
    const TPicture& Whole;
    TPicture& Result;
    TPictureWindow Kept;
    std::array<std::uint8_t, 256> Grey {};
    bool Ramp = true; // the greys are the bytes themselves

    // Rows of blocks [First, End). Each block row's pixel rows are first added up column by
    // column (a column of up to 131 pixels, the fit zoom of 65535 sides, fits 16 bits), which
    // goes at the speed of memory, then each block's columns; a block's sum is kept in 64 bits.
    void operator()(std::size_t First, std::size_t End) const
    {
        const std::size_t WholeStride = Whole.Stride();
        const std::size_t Stride = Result.Stride();
        const auto Left = static_cast<std::size_t>(std::max<std::int64_t>(0, Kept.Left));
        const auto Top = static_cast<std::size_t>(std::max<std::int64_t>(0, Kept.Top));
        const auto Columns = static_cast<std::size_t>(Kept.Width);
        const auto Zoom = static_cast<std::size_t>(Kept.Zoom);
        const auto Width = static_cast<std::size_t>(Whole.Width);
        const auto Height = static_cast<std::size_t>(Whole.Height);
        const std::size_t Span = std::min(Width - Left, Columns * Zoom);
        std::vector<std::uint16_t> Column(Span);
        for (std::size_t J = First; J < End; ++J) {
            std::fill(Column.begin(), Column.end(), 0);
            const std::size_t FirstRow = Top + J * Zoom;
            const std::size_t EndRow = std::min(FirstRow + Zoom, Height);
            for (std::size_t Y = FirstRow; Y < EndRow; ++Y) {
                const std::uint8_t* Row = Whole.Pixels.data() + Y * WholeStride + Left;
                if (Ramp)
                    for (std::size_t X = 0; X < Span; ++X)
                        Column[X] = static_cast<std::uint16_t>(Column[X] + Row[X]);
                else
                    for (std::size_t X = 0; X < Span; ++X)
                        Column[X] = static_cast<std::uint16_t>(Column[X] + Grey[Row[X]]);
            }
            for (std::size_t I = 0; I < Columns; ++I) {
                const std::size_t From = I * Zoom;
                const std::size_t To = std::min(From + Zoom, Span);
                std::uint64_t Sum = 0;
                for (std::size_t X = From; X < To; ++X)
                    Sum += Column[X];
                const std::uint64_t Count = (To - From) * (EndRow - FirstRow);
                Result.Pixels[J * Stride + I]
                    = static_cast<std::uint8_t>((2 * Sum + Count) / (2 * Count));
            }
        }
    }
};

// A view of the whole picture's 8-bit heights at 1:1 (upright, as the readers give them), by the
// readers' rule: at 1:1 the bytes and the table as they are; at any other zoom each pixel the
// grey of its table entry by the rule (the byte itself for the grey-ramp table), and each block
// the mean of its pixels cut to the picture, (2 S + C) div (2 C), shown through the grey ramp.
TPicture ViewOfWhole(const TPicture& Whole, const TView& View)
{
    const TPictureWindow Kept = KeptSides(WindowOf(View), Whole.Width, Whole.Height);
    TPicture Result = BlankPicture(Kept);
    Result.FullWidth = Whole.Width;
    Result.FullHeight = Whole.Height;
    const auto Columns = static_cast<std::size_t>(Kept.Width);
    const auto Rows = static_cast<std::size_t>(Kept.Height);
    if (Kept.Zoom == 1) {
        const auto Left = static_cast<std::size_t>(std::max<std::int64_t>(0, Kept.Left));
        const auto Top = static_cast<std::size_t>(std::max<std::int64_t>(0, Kept.Top));
        Result.Colours = Whole.Colours;
        for (std::size_t J = 0; J < Rows; ++J)
            std::memcpy(Result.Pixels.data() + J * Result.Stride(),
                Whole.Pixels.data() + (Top + J) * Whole.Stride() + Left, Columns);
        return Result;
    }
    Result.Colours = GreyRampTable();
    TBlockRows Blocks { Whole, Result, Kept };
    for (std::size_t Entry = 0; Entry < Blocks.Grey.size(); ++Entry) {
        const std::uint32_t Colour = Whole.Colours[Entry];
        Blocks.Grey[Entry]
            = GreyFromRgb((Colour >> 16) & 0xFF, (Colour >> 8) & 0xFF, Colour & 0xFF);
        Blocks.Ramp = Blocks.Ramp && Blocks.Grey[Entry] == Entry;
    }
    // A zoomed-out view sums most of the picture: a few threads share its bands, as memory's
    // speed, not one core's, is what bounds it. A band whose thread cannot start is summed here.
    const std::size_t Threads
        = Kept.Zoom < 4 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    const auto Start = [&](std::size_t Piece) { return Rows * Piece / Threads; };
    std::vector<std::thread> Others;
    std::vector<std::size_t> Here = { 0 };
    for (std::size_t Piece = 1; Piece < Threads; ++Piece) {
        try {
            Others.emplace_back(std::cref(Blocks), Start(Piece), Start(Piece + 1));
        } catch (const std::system_error&) {
            Here.push_back(Piece);
        }
    }
    for (const std::size_t Piece : Here)
        Blocks(Start(Piece), Start(Piece + 1));
    for (std::thread& Other : Others)
        Other.join();
    return Result;
}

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

// The restart index of a PNG's rows, and the version of the file it was made from.
struct TViewSource::TIndexed {
    TPngIndex Index;
    TFileVersion Version;
};

// What the worker and the user-interface thread share. Results carry the number of the request
// they answer; only the newest request's is ever handed over.
struct TViewSource::TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<bool> Stopping { false };
    std::optional<TView> Pending;
    std::uint64_t PendingNumber = 0;
    std::atomic<std::uint64_t> Newest { 0 };
    bool Answered = false;
    std::uint64_t AnswerNumber = 0;
    TView AnswerView;
    std::optional<TPictureFile> Answer;
    std::exception_ptr AnswerFailure;
    bool WantCache = false; // the heights kept, or the file indexed
    bool CacheFits = false; // the whole picture's heights within CacheBytes
    bool CacheTried = false;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    // The worker's alone, once made; Cached() only looks whether there is one.
    std::shared_ptr<const TCache> Cache;
    std::atomic<bool> HasCache { false };
    std::shared_ptr<const TIndexed> Index;
    std::atomic<bool> HasIndex { false };
    // The worker's alone: the fit view and the latest views read from the file or through the
    // index, newest last, so that going back to one (the fit, 1:1 where it was) costs no read,
    // each with the version of the file it was read from.
    std::vector<std::pair<TView, TPictureFile>> Remembered;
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
        FShared->CacheFits = FReading.CacheBytes > 0
            && static_cast<std::int64_t>(RowStride(FWidth)) * FHeight <= FReading.CacheBytes;
        FShared->WantCache = FShared->CacheFits || FReading.IndexBytes > 0;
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

bool TViewSource::Indexed() const
{
    return FShared->HasIndex;
}

void TViewSource::SetSides(std::int64_t Width, std::int64_t Height, std::string SourcePath)
{
    FWidth = Width;
    FHeight = Height;
    FSourcePath = std::move(SourcePath);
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
            BuildCache({});
            continue;
        }
        const TView View = *Shared.Pending;
        const std::uint64_t Number = Shared.PendingNumber;
        Shared.Pending.reset();
        // A view other than the first costs about a whole read of the file or more (rows stored
        // in order are decoded from the top; a zoomed view reads the whole), so the whole read
        // comes first, and this view and every later one are worked out from it.
        const bool Keep = Shared.WantCache && !Shared.CacheTried;
        Shared.CacheTried = Shared.CacheTried || Keep;
        Guard.unlock();
        if (Keep) {
            Shared.ReadSince = NowNanoseconds();
            BuildCache(View);
        }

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
            std::shared_ptr<const TIndexed> Index = Shared.Index;
            if (Cache) {
                TPictureFile Read;
                Read.Picture = ViewOfWhole(Cache->Whole, View);
                Read.SourcePath = Cache->SourcePath;
                Answer = std::move(Read);
            } else {
                Answer = Recall(View);
            }
            if (!Answer && Index) {
                Shared.Reached = 0;
                if (Shared.ReadSince == 0)
                    Shared.ReadSince = NowNanoseconds();
                Answer = ReadThroughIndex(*Index, View, Number);
                // A read stopped for a newer view may have been cut short: it is never kept.
                if (Answer && Number == Shared.Newest)
                    Remember(View, *Answer);
            }
            if (!Answer) {
                Shared.Reached = 0;
                if (Shared.ReadSince == 0)
                    Shared.ReadSince = NowNanoseconds();
                Answer = ReadPictureFile(
                    FFileName, WindowOf(View), [&](std::uint64_t Reached, std::uint64_t Size) {
                        Shared.Reached = std::max<std::uint64_t>(Shared.Reached, Reached);
                        Shared.FileSize = Size;
                        return Number == Shared.Newest && !Shared.Stopping;
                    });
                if (Number == Shared.Newest)
                    Remember(View, *Answer);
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

// Reads the whole picture at 1:1 once, at the first view asked for, and keeps its heights when
// they fit. A picture of deeper samples is not kept: its heights depend on each view's extremes,
// and its samples would not fit; it is indexed instead where its kind allows. Nor is a file that
// changed while it was read.
void TViewSource::BuildCache(const std::optional<TView>& Wanted)
{
    TShared& Shared = *FShared;
    const auto Going = [&](std::uint64_t Reached, std::uint64_t Size) {
        Shared.Reached = std::max<std::uint64_t>(Shared.Reached, Reached);
        Shared.FileSize = Size;
        return !Shared.Stopping;
    };
    try {
        Shared.Reached = 0;
        std::optional<TFileVersion> Version = VersionNow(FFileName);
        // Only PNG and PNM hold deeper samples; a first pixel tells, where a JPEG would be
        // decoded whole to give it.
        const bool Fits = Shared.CacheFits;
        const bool EightBit = OfEightBitKind(FFileName);
        if (EightBit && !Fits)
            return;
        if (!EightBit) {
            const TPictureFile Probe = ReadPictureFile(FFileName, { 1, 1 }, Going);
            if (!Probe.Version || Probe.Version != Version)
                return;
            if (Probe.Picture.Stretched) {
                // Where there is no index, the fit is read now, once: every zoom out ends there.
                if (!BuildIndex(*Version, Going, Wanted))
                    Remember(FitView(), ReadPictureFile(FFileName, WindowOf(FitView()), Going));
                return;
            }
            if (!Fits)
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

// Indexes the file's rows in one whole read, for a kind the index is kept for; any other file, or
// one that changed meanwhile, has its views read from the file as they come.
bool TViewSource::BuildIndex(
    const TFileVersion& Version, const TWatch& Going, const std::optional<TView>& Wanted)
{
    TShared& Shared = *FShared;
    if (FReading.IndexBytes <= 0)
        return false;
    // The view asked for, and the fit, which every zoom out ends at, are read in the same pass.
    std::vector<TView> Views = { FitView() };
    if (Wanted && *Wanted != Views[0])
        Views.push_back(*Wanted);
    std::vector<TPictureWindow> Windows;
    for (const TView& View : Views)
        Windows.push_back(WindowOf(View));
    std::optional<TPngIndex> Made;
    std::vector<TPicture> Pictures;
    const TPictureFile Read = ReadPictureFile(
        FFileName, {}, Going, [&](const TByteSource& Bytes, const TPictureWindow&) {
            Made = TPngIndex::Make(
                Bytes, static_cast<std::uint64_t>(FReading.IndexBytes), Windows, &Pictures);
            return TPicture {};
        });
    if (!Made || Read.Version != Version || Pictures.size() != Views.size())
        return false;
    Shared.Index = std::make_shared<const TIndexed>(TIndexed { std::move(*Made), Version });
    Shared.HasIndex = true;
    for (std::size_t View = 0; View < Views.size(); ++View) {
        TPictureFile Seen;
        Seen.Picture = std::move(Pictures[View]);
        Seen.SourcePath = Read.SourcePath;
        Seen.Version = Version;
        Remember(Views[View], Seen);
    }
    return true;
}

TView TViewSource::FitView() const
{
    const TShared& Shared = *FShared;
    return Clamped({ FitZoom(Shared.Width, Shared.Height), 0, 0 }, Shared.Width, Shared.Height);
}

// A view read before, as it was handed over then, while the file is the version it came from.
std::optional<TPictureFile> TViewSource::Recall(const TView& View)
{
    std::vector<std::pair<TView, TPictureFile>>& Views = FShared->Remembered;
    const auto Seen = std::find_if(
        Views.begin(), Views.end(), [&](const auto& Entry) { return Entry.first == View; });
    if (Seen == Views.end())
        return std::nullopt;
    if (VersionNow(FFileName) != Seen->second.Version) {
        Views.clear();
        return std::nullopt;
    }
    return Seen->second;
}

// Remembers a view read from a version of the file that stayed the same while it was read;
// views of another version are forgotten. The fit stays; of the others, the oldest goes first.
void TViewSource::Remember(const TView& View, const TPictureFile& Read)
{
    constexpr std::size_t Most = 8;
    if (!Read.Version)
        return;
    std::vector<std::pair<TView, TPictureFile>>& Views = FShared->Remembered;
    if (!Views.empty() && Views.front().second.Version != Read.Version)
        Views.clear();
    if (std::any_of(
            Views.begin(), Views.end(), [&](const auto& Entry) { return Entry.first == View; }))
        return;
    if (Views.size() == Most) {
        const TView Fit = FitView();
        const auto Oldest = std::find_if(
            Views.begin(), Views.end(), [&](const auto& Entry) { return Entry.first != Fit; });
        Views.erase(Oldest);
    }
    Views.emplace_back(View, Read);
}

// The view, read through the index; empty when the file is no longer the one indexed or the read
// fails, so that the view is read from the file as it is, which says what is wrong with it.
std::optional<TPictureFile> TViewSource::ReadThroughIndex(
    const TIndexed& Index, const TView& View, std::uint64_t Number)
{
    TShared& Shared = *FShared;
    const auto Forget = [&] {
        Shared.Index.reset();
        Shared.HasIndex = false;
    };
    if (VersionNow(FFileName) != Index.Version) {
        Forget();
        return std::nullopt;
    }
    try {
        TPictureFile Read = ReadPictureFile(
            FFileName, WindowOf(View),
            [&](std::uint64_t Reached, std::uint64_t Size) {
                Shared.Reached = std::max<std::uint64_t>(Shared.Reached, Reached);
                Shared.FileSize = Size;
                return Number == Shared.Newest && !Shared.Stopping;
            },
            [&](const TByteSource& Bytes, const TPictureWindow& Keep) {
                return Index.Index.Read(Bytes, Keep);
            });
        if (Read.Version == Index.Version)
            return Read;
    } catch (const std::exception&) {
        if (Number != Shared.Newest || Shared.Stopping)
            return std::nullopt;
    }
    Forget();
    return std::nullopt;
}
