// TView: which part of the picture the 500 x 500 screen pixels show, and the rules every input
// (drag, wheel, keys, options) goes by. A view is a whole zoom N (1 = one picture pixel per
// screen pixel) and an origin (X, Y), the picture pixel at its top-left. Screen pixel (i, j) is
// the mean of the N x N block from (X + N i, Y + N j), cut to the picture.
// Pure values: no file, no toolkit. Every rule that takes the picture's sides clamps its result.
#pragma once

#include <cstdint>
#include <string>

struct TView {
    std::int64_t Zoom = 1;
    std::int64_t X = 0;
    std::int64_t Y = 0;
    bool operator==(const TView&) const = default;
};

// Screen pixels on each side of a view.
inline constexpr std::int64_t ViewSide = 500;
// The largest side a picture may have; the readers refuse longer ones.
inline constexpr std::int64_t LongestSide = 65535;

// The smallest zoom at which the whole picture fits the view: W <= 500 N and H <= 500 N.
std::int64_t FitZoom(std::int64_t Width, std::int64_t Height);

// The zoom within 1 .. FitZoom, then the origin within 0 .. max(0, W - 500 N), likewise Y, so
// that the view stays on the picture.
TView Clamped(TView View, std::int64_t Width, std::int64_t Height);

// The view at zoom NewZoom that keeps the picture point under screen pixel (I, J) where it is,
// clamped.
TView ZoomedAt(const TView& View, std::int64_t NewZoom, std::int64_t I, std::int64_t J,
    std::int64_t Width, std::int64_t Height);

// One step of the wheel or of the keys: out doubles the zoom (capped at the fit), in halves it
// (rounded down, at least 1).
std::int64_t ZoomedOut(std::int64_t Zoom, std::int64_t Width, std::int64_t Height);
std::int64_t ZoomedIn(std::int64_t Zoom);

// The same, keeping the view's centre (X + 250 N, Y + 250 N) where it is.
TView ZoomedAtCentre(
    const TView& View, std::int64_t NewZoom, std::int64_t Width, std::int64_t Height);

// The origin moved by (DX, DY) picture pixels, clamped.
TView Moved(
    const TView& View, std::int64_t DX, std::int64_t DY, std::int64_t Width, std::int64_t Height);

// A drag of (DX, DY) screen pixels from where the press found the view at Start: the picture
// follows the pointer, so the origin moves the other way, N picture pixels a screen pixel.
TView Dragged(
    const TView& Start, std::int64_t DX, std::int64_t DY, std::int64_t Width, std::int64_t Height);

// What the command line asks of the first view: an origin, a zoom or the fit zoom.
struct TViewWish {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Zoom = 1;
    bool Fit = false;
    bool operator==(const TViewWish&) const = default;
};
TView WishedView(const TViewWish& Wish, std::int64_t Width, std::int64_t Height);

// The line that says where the view is, "4032 x 3024, 1:4 at 1000, 500"; empty when the whole
// picture is in the view at 1:1, where there is nothing to say.
std::string ViewLine(const TView& View, std::int64_t Width, std::int64_t Height);
