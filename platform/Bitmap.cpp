#include "Bitmap.h"

#include "BmpReader.h"
#include "Exceptions.h"
#include "PictureReader.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes on every path out of LoadFromFile, failures included.
class TFileHandle {
public:
    explicit TFileHandle(int Descriptor)
        : Fd(Descriptor)
    {
    }
    ~TFileHandle()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

const char* KindOf(mode_t Mode)
{
    if (S_ISDIR(Mode))
        return "a folder, not a file";
    if (S_ISFIFO(Mode))
        return "a FIFO, not a file";
    if (S_ISSOCK(Mode))
        return "a socket, not a file";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "a device, not a file";
    return "not a regular file";
}

TFileVersion VersionOf(const struct stat& Info)
{
    return { Info.st_dev, Info.st_ino, Info.st_size, Info.st_mtim.tv_sec, Info.st_mtim.tv_nsec };
}

std::string AbsolutePath(const std::string& FileName)
{
    std::error_code Error;
    const std::filesystem::path Path = std::filesystem::absolute(FileName, Error);
    return Error ? FileName : Path.lexically_normal().string();
}

// A file whose reads are told to a watcher first, which may end them.
class TWatchedSource final : public TByteSource {
public:
    TWatchedSource(const TByteSource& Inner,
        const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watcher)
        : From(Inner)
        , Watch(Watcher)
    {
    }
    std::uint64_t Size() const override { return From.Size(); }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override
    {
        if (Watch && !Watch(Offset + Target.size(), From.Size()))
            return false;
        return From.Read(Offset, Target);
    }
    void WillRead(std::uint64_t Offset, std::uint64_t Length) const override
    {
        From.WillRead(Offset, Length);
    }

private:
    const TByteSource& From;
    const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watch;
};

} // namespace

TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep)
{
    return ReadPictureFile(FileName, Keep, {});
}

TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep,
    const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watch)
{
    return ReadPictureFile(
        FileName, Keep, Watch, [](const TByteSource& Bytes, const TPictureWindow& Window) {
            return ReadPicture(Bytes, Window);
        });
}

TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep,
    const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watch,
    const TPictureRead& ReadWindow)
{
    try {
        // O_NONBLOCK keeps a FIFO planted under the picture's name from hanging the open; only
        // regular files are read, so it changes nothing for them.
        const TFileHandle File(
            ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        const int OpenError = errno;
        if (File.Get() < 0)
            throw EFOpenError("Cannot open file " + FileName, std::strerror(OpenError));
        struct stat Before = {};
        if (::fstat(File.Get(), &Before) != 0) {
            const int StatError = errno;
            throw EFOpenError("Cannot open file " + FileName, std::strerror(StatError));
        }
        if (!S_ISREG(Before.st_mode))
            throw EFOpenError("Cannot open file " + FileName, KindOf(Before.st_mode));

        TPictureFile Read;
        const TFileSource Whole(File.Get(), Before.st_size);
        Read.Picture
            = Watch ? ReadWindow(TWatchedSource(Whole, Watch), Keep) : ReadWindow(Whole, Keep);
        struct stat After = {};
        const bool Unchanged
            = ::fstat(File.Get(), &After) == 0 && VersionOf(After) == VersionOf(Before);
        Read.SourcePath = AbsolutePath(FileName);
        if (Unchanged)
            Read.Version = VersionOf(Before);
        return Read;
    } catch (Exception& Failure) {
        Failure.SetSubject(AbsolutePath(FileName));
        throw;
    } catch (const std::bad_alloc&) {
        // The reader's buffers are given back by now, so there is room to say so.
        throw EOutOfMemory(
            SOutOfMemory, "memory ran out while it was read", AbsolutePath(FileName));
    }
}

void TBitmap::LoadFromFile(const std::string& FileName)
{
    TPictureFile Read = ReadPictureFile(FileName, FLimit);
    // Everything that can fail comes before the bitmap changes: a failure leaves it as it was.
    try {
        Assign(std::move(Read.Picture), Read.SourcePath);
    } catch (Exception& Failure) {
        Failure.SetSubject(Read.SourcePath);
        throw;
    } catch (const std::bad_alloc&) {
        // The copy of the path failed; the bitmap is as it was.
        throw EOutOfMemory(SOutOfMemory, "memory ran out while it was read", Read.SourcePath);
    }
    FVersion = Read.Version;
}

void TBitmap::SetLoadLimit(int Width, int Height)
{
    FLimit = { std::max(Width, 0), std::max(Height, 0) };
}

void TBitmap::Assign(TPicture&& Image, std::string SourcePath)
{
    // Row addresses are worked out from the sides, so a buffer of another size would be read and
    // written out of bounds: a reader that got it wrong fails the load instead.
    const bool Sides = Image.Width >= 0 && Image.Height >= 0;
    const std::size_t Wanted = Sides ? Image.Stride() * static_cast<std::size_t>(Image.Height) : 0;
    if (!Sides || Image.Pixels.size() != Wanted)
        throw EBitmapError(SInvalidBitmap,
            "a picture of " + std::to_string(Image.Width) + " x " + std::to_string(Image.Height)
                + " came with " + std::to_string(Image.Pixels.size()) + " bytes of pixels, not "
                + std::to_string(Wanted));
    FWidth = Image.Width;
    FHeight = Image.Height;
    FStride = Image.Stride();
    FColours = Image.Colours;
    FPixels = std::move(Image.Pixels);
    FFullWidth = Image.FullWidth;
    FFullHeight = Image.FullHeight;
    FFlatSample = Image.FlatSample;
    FSourcePath = std::move(SourcePath);
    FVersion.reset();
}

void TBitmap::SetHeight(int Value)
{
    Resize(FWidth, std::max(Value, 0));
}

void TBitmap::SetWidth(int Value)
{
    Resize(std::max(Value, 0), FHeight);
}

void TBitmap::Resize(int NewWidth, int NewHeight)
{
    if (NewWidth == FWidth && NewHeight == FHeight)
        return;
    const std::size_t NewStride = RowStride(NewWidth);
    // Always a new buffer of the exact size: shrinking one in place would keep its capacity, and
    // a tall picture cut to a few rows would hold its whole height for the life of the process.
    std::vector<std::uint8_t> Pixels(NewStride * static_cast<std::size_t>(NewHeight), 0);
    const std::size_t Keep = static_cast<std::size_t>(std::min(NewWidth, FWidth));
    const int Rows = std::min(NewHeight, FHeight);
    for (int Row = 0; Row < Rows && Keep > 0; ++Row)
        std::memcpy(Pixels.data() + NewStride * static_cast<std::size_t>(Row),
            FPixels.data() + FStride * static_cast<std::size_t>(Row), Keep);
    FPixels = std::move(Pixels);
    FWidth = NewWidth;
    FHeight = NewHeight;
    FStride = NewStride;
}

std::uint8_t* TBitmap::ScanLine(int Row)
{
    assert(Row >= 0 && Row < FHeight);
    return FPixels.data() + FStride * static_cast<std::size_t>(Row);
}

const std::uint8_t* TBitmap::ScanLine(int Row) const
{
    assert(Row >= 0 && Row < FHeight);
    return FPixels.data() + FStride * static_cast<std::size_t>(Row);
}
