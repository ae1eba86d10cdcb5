// TBitmap: an 8-bit picture with a 256-entry colour table; the only kind the program handles.
// Maps to: QImage::Format_Indexed8 in layout (top-down rows, each a multiple of 4 bytes, colours
// as 0xAARRGGBB), but the pixels live in a plain buffer of ours that never moves on its own: row
// addresses taken once stay valid until the bitmap is resized or reloaded. A QImage would detach,
// and so move its buffer, when written while shared. The Qt canvas reads this buffer directly.
// Ours, not Qt's: LoadFromFile (through PictureReader: BMP, PNG, JPEG, PGM or PPM, told by the
// file's first bytes), SetHeight/SetWidth keeping the top-left, and
// a load limit for a caller that will cut the picture anyway, so that a big file costs no more
// than the part of it that is kept.
// Left out: other pixel depths (the readers turn every file into 8 bits), saving, transparency.
#pragma once

#include "Picture.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class TByteSource;

// Which file, and which version of it, a bitmap was loaded from.
struct TFileVersion {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::time_t ModifiedSeconds = 0;
    long ModifiedNanoseconds = 0;
    bool operator==(const TFileVersion&) const = default;
};

class TBitmap {
public:
    TBitmap() = default;

    // Replaces the picture with the file's. Raises EFOpenError("Cannot open file NAME") when the
    // file can't be opened for reading, and the reader's EBitmapError when its bytes are not a
    // picture; the bitmap is unchanged then. Every failure carries the file's absolute path as
    // its subject. The file is read where its bytes lie, never whole into memory.
    void LoadFromFile(const std::string& FileName);
    // Takes the picture over; SourcePath names the file it came from, for messages.
    void Assign(TPicture&& Image, std::string SourcePath = {});

    // Loads keep only the picture's top-left Width x Height, which is all a caller that cuts it
    // to that size will see: the same pixels, colours and failures, at the cost of the kept part
    // alone. Width() and Height() are then those of the kept part. Without it the whole picture
    // is loaded.
    void SetLoadLimit(int Width, int Height);
    // Loads keep only this window of the picture (Picture.h): the view a caller shows.
    void SetLoadWindow(const TPictureWindow& Window) { FLimit = Window; }

    // The sides of the whole picture the last load came from, whatever part of it was kept; 0
    // where the reader did not say.
    std::int64_t FullWidth() const { return FFullWidth; }
    std::int64_t FullHeight() const { return FFullHeight; }

    // The absolute path of the file the picture came from, for messages; empty when it did not
    // come from a file.
    const std::string& SourcePath() const { return FSourcePath; }

    // The version of the file the picture came from; empty when it changed while it was read,
    // or when the picture did not come from a file.
    const std::optional<TFileVersion>& Version() const { return FVersion; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    std::size_t Stride() const { return FStride; }

    // A longer side is cut and a shorter one extended with index 0, keeping the top-left corner
    // and the colour table; setting a side to the size it has changes nothing.
    void SetHeight(int Value);
    void SetWidth(int Value);

    // Row counted from the top of the picture as displayed.
    std::uint8_t* ScanLine(int Row);
    const std::uint8_t* ScanLine(int Row) const;

    const std::array<std::uint32_t, 256>& Colours() const { return FColours; }
    // For a picture of deeper samples whose kept part was one value, stretched to bytes that
    // are all 0: the value the file holds there.
    const std::optional<double>& FlatSample() const { return FFlatSample; }

private:
    void Resize(int NewWidth, int NewHeight);

    int FWidth = 0;
    int FHeight = 0;
    std::size_t FStride = 0;
    std::array<std::uint32_t, 256> FColours {};
    std::vector<std::uint8_t> FPixels;
    std::optional<double> FFlatSample;
    TPictureWindow FLimit;
    std::int64_t FFullWidth = 0;
    std::int64_t FFullHeight = 0;
    std::string FSourcePath;
    std::optional<TFileVersion> FVersion;
};

// A window of a picture file, read as LoadFromFile reads it, with its failures.
struct TPictureFile {
    TPicture Picture;
    std::string SourcePath; // Absolute.
    std::optional<TFileVersion> Version; // Empty when the file changed while it was read.
};
TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep);
// The same, telling Watch before each read of the file how far into it the read reaches, and its
// size; once Watch returns false the file reads as ended there, so that a read no longer wanted
// stops soon, failing as a file cut short does.
TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep,
    const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watch);
// The same, with the window read from the open file's bytes by Read instead of by the reader of
// the file's kind.
using TPictureRead = std::function<TPicture(const TByteSource& Bytes, const TPictureWindow& Keep)>;
TPictureFile ReadPictureFile(const std::string& FileName, const TPictureWindow& Keep,
    const std::function<bool(std::uint64_t Reached, std::uint64_t Size)>& Watch,
    const TPictureRead& Read);
