// TViewSource: one open picture file, from which views are read. All reading of views goes
// through here, so how it reads (at once, in the background, from a cache) is its own affair:
// callers ask for a view and take what is finished, once a frame, on the user-interface thread.
// This one reads at once: Request reads the view, Take hands it over.
#pragma once

#include "Picture.h"
#include "View.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class TViewSource {
public:
    explicit TViewSource(std::string FileName);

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

    // Makes the sides known without a read, for a source whose picture was read elsewhere.
    void SetSides(std::int64_t Width, std::int64_t Height, std::string SourcePath);

private:
    std::string FFileName;
    std::string FSourcePath;
    std::optional<TPicture> FFinished;
    std::exception_ptr FFailure;
    TView FRead;
    TView FTaken;
    std::int64_t FWidth = 0;
    std::int64_t FHeight = 0;
};
