// TCanvas: the drawing surface of a window.
// Maps to: a QWidget's paint target. Widgets paint only inside paintEvent, so the Qt canvas
// keeps the bitmap's bytes and asks the widget to repaint, which colours them straight into the
// window's backing store. This header is the seam: code that draws knows only Draw, never the
// toolkit.
// Left out: pens, brushes, text, every drawing operation but whole bitmaps.
#pragma once

class TBitmap;

class TCanvas {
public:
    virtual ~TCanvas();

    // Draws the whole bitmap through its colour table at its own size, top-left at (X, Y) in
    // client coordinates.
    virtual void Draw(int X, int Y, const TBitmap& Bitmap) = 0;
};
