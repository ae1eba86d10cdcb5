// TBitmap: an 8-bit picture with a 256-entry colour table; the only kind the program handles.
// Maps to: QImage::Format_Indexed8 in layout (top-down rows, each a multiple of 4 bytes, colours
// as 0xAARRGGBB), but the pixels live in a plain buffer of ours that never moves on its own: row
// addresses taken once stay valid until the bitmap is resized or reloaded. A QImage would detach,
// and so move its buffer, when written while shared. The Qt canvas reads this buffer directly.
// Ours, not Qt's: LoadFromFile (through BmpReader), SetHeight/SetWidth keeping the top-left.
// Left out: other pixel depths (the reader turns every file into 8 bits), saving, transparency.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TBmpImage;

class TBitmap {
public:
    TBitmap() = default;

    // Replaces the picture with the file's. Raises EFOpenError("Cannot open file NAME") when the
    // file can't be opened for reading, and the reader's EBitmapError when its bytes are not a
    // picture; the bitmap is unchanged then.
    void LoadFromFile(const std::string& FileName);
    void Assign(TBmpImage&& Image);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int PixelBits() const { return 8; }
    std::size_t Stride() const { return FStride; }

    // A longer side is cut and a shorter one extended with index 0, keeping the top-left corner
    // and the colour table; setting a side to the size it has changes nothing.
    void SetHeight(int Value);
    void SetWidth(int Value);

    // Row counted from the top of the picture as displayed.
    std::uint8_t* ScanLine(int Row);
    const std::uint8_t* ScanLine(int Row) const;

    const std::array<std::uint32_t, 256>& Colours() const { return FColours; }

private:
    void Resize(int NewWidth, int NewHeight);

    int FWidth = 0;
    int FHeight = 0;
    std::size_t FStride = 0;
    std::array<std::uint32_t, 256> FColours {};
    std::vector<std::uint8_t> FPixels;
};
