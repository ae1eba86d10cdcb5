#include "ViewSource.h"

#include "Bitmap.h"

#include <utility>

TViewSource::TViewSource(std::string FileName)
    : FFileName(std::move(FileName))
{
}

void TViewSource::Request(const TView& View)
{
    FFinished.reset();
    FFailure = nullptr;
    try {
        TPictureFile Read = ReadPictureFile(FFileName,
            { static_cast<int>(ViewSide), static_cast<int>(ViewSide), View.X, View.Y,
                static_cast<int>(View.Zoom) });
        FSourcePath = std::move(Read.SourcePath);
        FFinished = std::move(Read.Picture);
        FRead = View;
    } catch (...) {
        FFailure = std::current_exception();
    }
}

std::optional<TPicture> TViewSource::Take()
{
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
    return 1.0;
}

void TViewSource::SetSides(std::int64_t Width, std::int64_t Height, std::string SourcePath)
{
    FWidth = Width;
    FHeight = Height;
    FSourcePath = std::move(SourcePath);
}
