#include "Bitmap.h"

#include "BmpReader.h"
#include "Exceptions.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

std::size_t StrideFor(int Width)
{
    return (static_cast<std::size_t>(Width) + 3) / 4 * 4;
}

std::vector<std::uint8_t> ReadAll(const std::string& FileName)
{
    // O_NONBLOCK keeps a FIFO planted under the picture's name from hanging the open; only
    // regular files are read, so it changes nothing for them.
    const TFileHandle File(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat Info { };
    if (File.Get() < 0 || ::fstat(File.Get(), &Info) != 0 || !S_ISREG(Info.st_mode))
        throw EFOpenError("Cannot open file " + FileName);

    // The size is a hint: the file may shrink or grow while we read, and only what read()
    // returned is ever handed on.
    std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(std::max<off_t>(Info.st_size, 0)));
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t Got = ::read(File.Get(), Bytes.data() + Done, Bytes.size() - Done);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            throw EBitmapError(SReadError);
        if (Got == 0)
            break;
        Done += static_cast<std::size_t>(Got);
    }
    Bytes.resize(Done);
    return Bytes;
}

} // namespace

void TBitmap::LoadFromFile(const std::string& FileName)
{
    const std::vector<std::uint8_t> Bytes = ReadAll(FileName);
    Assign(ReadBmp(Bytes));
}

void TBitmap::Assign(TBmpImage&& Image)
{
    assert(Image.Stride == StrideFor(Image.Width));
    assert(Image.Pixels.size() == Image.Stride * static_cast<std::size_t>(Image.Height));
    FWidth = Image.Width;
    FHeight = Image.Height;
    FStride = Image.Stride;
    FColours = Image.Colours;
    FPixels = std::move(Image.Pixels);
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
    const std::size_t NewStride = StrideFor(NewWidth);
    if (NewWidth == FWidth) {
        // Same rows, more or fewer of them: resize in place, new rows zero.
        FPixels.resize(NewStride * static_cast<std::size_t>(NewHeight), 0);
    } else {
        std::vector<std::uint8_t> Pixels(NewStride * static_cast<std::size_t>(NewHeight), 0);
        const std::size_t Keep = static_cast<std::size_t>(std::min(NewWidth, FWidth));
        const int Rows = std::min(NewHeight, FHeight);
        for (int Row = 0; Row < Rows; ++Row)
            std::memcpy(Pixels.data() + NewStride * static_cast<std::size_t>(Row),
                FPixels.data() + FStride * static_cast<std::size_t>(Row), Keep);
        FPixels = std::move(Pixels);
    }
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
