// A canvas that keeps what was drawn on it instead of showing it, so tests can look at every
// pixel that reached the window and where.
#pragma once

#include "Bitmap.h"
#include "Canvas.h"

#include <cstdint>
#include <vector>

class TRecordingCanvas : public TCanvas {
public:
    struct TDrawing {
        int X;
        int Y;
        const TBitmap* Bitmap;
        std::vector<std::uint8_t> Pixels; // Width bytes per row, top row first, as drawn.
    };

    void Draw(int X, int Y, const TBitmap& Bitmap) override
    {
        TDrawing Drawing { X, Y, &Bitmap, {} };
        for (int Row = 0; Row < Bitmap.Height(); ++Row)
            Drawing.Pixels.insert(
                Drawing.Pixels.end(), Bitmap.ScanLine(Row), Bitmap.ScanLine(Row) + Bitmap.Width());
        Drawings.push_back(std::move(Drawing));
    }

    std::vector<TDrawing> Drawings;
};
