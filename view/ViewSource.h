// TViewSource: one open picture file, from which views are read. All reading of views goes
// through here, so how it reads (at once, in the background, from a cache) is its own affair:
// callers ask for a view and take what is finished, once a frame, on the user-interface thread.
// A small picture's view is read at once, in Request. A big picture's views are read by a worker
// thread, so that the window never waits on a read: a newer request supersedes an older one,
// whose read is stopped and never handed over. At the first view it is asked for, the worker reads
// the whole picture once at 1:1 and keeps its heights (up to CacheBytes), from which that view and
// every later one are worked out without the file, exactly as the readers work them out from the
// file, for as long as the file stays the version read. Until a view is asked for, nothing is
// kept, so the start costs what it did. Deeper samples, stretched over each view's own extremes,
// are read from the file: for a 16-bit grey PNG, whose rows can only be decoded in order, that
// first whole read indexes the places where decoding can start again (TPngIndex), so that each
// view decodes only its own rows.
#pragma once

#include "Picture.h"
#include "View.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct TFileVersion;
struct TPictureFile;

// When a view is read at once, and how much the kept heights may take.
struct TViewReading {
    // A picture of more pixels than this has its views read by the worker.
    std::int64_t AtOncePixels = 4'000'000;
    // The most the kept heights of the whole picture may take; 0 keeps none.
    std::int64_t CacheBytes = 64'000'000;
    // The most a PNG's restart index may take; 0 makes none.
    std::int64_t IndexBytes = 16 << 20;
};

class TViewSource {
public:
    explicit TViewSource(std::string FileName, TViewReading Reading = {});
    ~TViewSource();
    TViewSource(const TViewSource&) = delete;
    TViewSource& operator=(const TViewSource&) = delete;

    // Replaces any earlier request. The view is read as asked: callers clamp it first.
    void Request(const TView& View);
    // The newest finished view, if any, with its sides in FullWidth and FullHeight; a failure
    // to read it is raised from here, with the file's message and reason.
    std::optional<TPicture> Take();
    // The view of the picture Take last gave.
    const TView& TakenView() const { return FTaken; }
    // 0..1 of the request under way; 1 when none is.
    double Progress() const;
    // The whole picture's sides, known after the first view is taken; 0 before.
    std::int64_t Width() const { return FWidth; }
    std::int64_t Height() const { return FHeight; }
    const std::string& FileName() const { return FFileName; }
    // The file's absolute path, known after the first view is taken.
    const std::string& SourcePath() const { return FSourcePath; }

    // Whether the whole picture's heights are kept, so that views are worked out without the file.
    bool Cached() const;
    // Whether views are read through a restart index of the file.
    bool Indexed() const;

    // Makes the sides known without a read, for a source whose picture was read elsewhere.
    void SetSides(std::int64_t Width, std::int64_t Height, std::string SourcePath);

private:
    struct TCache;
    struct TIndexed;
    struct TShared;

    void Work();
    void BuildCache(const std::optional<TView>& Wanted);
    using TWatch = std::function<bool(std::uint64_t Reached, std::uint64_t Size)>;
    bool BuildIndex(
        const TFileVersion& Version, const TWatch& Going, const std::optional<TView>& Wanted);
    std::optional<TPictureFile> ReadThroughIndex(
        const TIndexed& Index, const TView& View, std::uint64_t Number);
    TView FitView() const;
    std::optional<TPictureFile> Recall(const TView& View);
    void Remember(const TView& View, const TPictureFile& Read);
    void StartWorker();
    bool ReadsInTheBackground() const;

    TViewReading FReading;
    std::string FFileName;
    std::string FSourcePath;
    std::optional<TPicture> FFinished;
    std::exception_ptr FFailure;
    TView FRead;
    TView FTaken;
    std::int64_t FWidth = 0;
    std::int64_t FHeight = 0;
    std::unique_ptr<TShared> FShared;
    std::thread FWorker;
};
