// The relief's state: one of each, module-level, made by the first frame and kept until the
// process ends. The row tables hold addresses into the two bitmaps.
#pragma once

#include "Picture.h"
#include "Shading.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TBitmap;
class TCanvas;

// The picture: vemora.bmp in the current folder unless the command line names another.
extern std::string ImageFileName;

extern std::unique_ptr<TBitmap> HeightBitmap;
extern std::unique_ptr<TBitmap> OutputBitmap;
extern std::array<std::uint8_t*, MapSize> HeightRows;
extern std::array<std::uint8_t*, MapSize> OutputRows;

extern std::int32_t SliderLevel; // 0..255, the slider's position.
extern std::int32_t RenderState; // 0 = not prepared, 1 = prepared.

// The main window's drawing surface. The window owns it and hands it over as it is created,
// so the relief draws without knowing which toolkit is behind it.
extern TCanvas* ReliefCanvas;

// Reads the picture twice, forces both copies to MapSize x MapSize, takes the row tables,
// stretches the height map to span 0..255 and takes the first counter reading. Raises the
// platform's file and bitmap failures, or EInvalidOp for a map with a single height.
void PrepareHeightMap();

// Where the first view lies, for a picture of Width x Height, when the command line asks for
// another than the top-left 500 x 500 at 1:1; unset, preparation reads that one, as always.
extern std::function<TPictureWindow(std::int64_t Width, std::int64_t Height)> FirstWindow;

// A later view of the picture (its heights from the view's reading, SourcePath its file's
// absolute path) goes through the same steps from the cut on as the first: both bitmaps, the
// row tables, the stretch. A view of one height shows flat, all 0, without a failure.
void PrepareView(TPicture&& Image, const std::string& SourcePath);

// Shades every output pixel for SliderLevel and draws the picture at the client's top-left.
void RenderRelief();
