#include "View.h"

#include <algorithm>

namespace {

// Sides are at most LongestSide and zooms at most its fit, so no product below overflows;
// anything larger from outside (a command line) is brought into range first.
std::int64_t Bounded(std::int64_t Value, std::int64_t Low, std::int64_t High)
{
    return std::clamp(Value, Low, std::max(Low, High));
}

std::int64_t Side(std::int64_t Value)
{
    return Bounded(Value, 0, LongestSide);
}

// The furthest origin along one side.
std::int64_t LastOrigin(std::int64_t Length, std::int64_t Zoom)
{
    return std::max<std::int64_t>(0, Length - ViewSide * Zoom);
}

// Keeps picture point P, shown Offset screen pixels into the view at zoom From, under the same
// screen pixel at zoom To. Offsets reach past the view (a pointer beside the picture) only as
// far as the view's own side.
std::int64_t Kept(std::int64_t Origin, std::int64_t From, std::int64_t To, std::int64_t Offset)
{
    const std::int64_t At = Bounded(Offset, 0, ViewSide);
    return Origin + From * At - To * At;
}

} // namespace

std::int64_t FitZoom(std::int64_t Width, std::int64_t Height)
{
    const std::int64_t Longest = std::max(Side(Width), Side(Height));
    return std::max<std::int64_t>(1, (Longest + ViewSide - 1) / ViewSide);
}

TView Clamped(TView View, std::int64_t Width, std::int64_t Height)
{
    Width = Side(Width);
    Height = Side(Height);
    View.Zoom = Bounded(View.Zoom, 1, FitZoom(Width, Height));
    View.X = Bounded(View.X, 0, LastOrigin(Width, View.Zoom));
    View.Y = Bounded(View.Y, 0, LastOrigin(Height, View.Zoom));
    return View;
}

TView ZoomedAt(const TView& View, std::int64_t NewZoom, std::int64_t I, std::int64_t J,
    std::int64_t Width, std::int64_t Height)
{
    const TView From = Clamped(View, Width, Height);
    const std::int64_t To = Clamped({ NewZoom, 0, 0 }, Width, Height).Zoom;
    return Clamped(
        { To, Kept(From.X, From.Zoom, To, I), Kept(From.Y, From.Zoom, To, J) }, Width, Height);
}

std::int64_t ZoomedOut(std::int64_t Zoom, std::int64_t Width, std::int64_t Height)
{
    const std::int64_t Fit = FitZoom(Width, Height);
    return std::min(Fit, Bounded(Zoom, 1, Fit) * 2);
}

std::int64_t ZoomedIn(std::int64_t Zoom)
{
    return std::max<std::int64_t>(1, Bounded(Zoom, 1, LongestSide) / 2);
}

TView ZoomedAtCentre(
    const TView& View, std::int64_t NewZoom, std::int64_t Width, std::int64_t Height)
{
    return ZoomedAt(View, NewZoom, ViewSide / 2, ViewSide / 2, Width, Height);
}

TView Moved(
    const TView& View, std::int64_t DX, std::int64_t DY, std::int64_t Width, std::int64_t Height)
{
    const TView From = Clamped(View, Width, Height);
    const std::int64_t Far = 2 * LongestSide;
    return Clamped({ From.Zoom, From.X + Bounded(DX, -Far, Far), From.Y + Bounded(DY, -Far, Far) },
        Width, Height);
}

TView Dragged(
    const TView& Start, std::int64_t DX, std::int64_t DY, std::int64_t Width, std::int64_t Height)
{
    const TView From = Clamped(Start, Width, Height);
    // No drag moves further than the picture is long, whatever the zoom.
    const std::int64_t Far = 2 * LongestSide;
    return Moved(From, -Bounded(DX, -Far, Far) * From.Zoom, -Bounded(DY, -Far, Far) * From.Zoom,
        Width, Height);
}

TView WishedView(const TViewWish& Wish, std::int64_t Width, std::int64_t Height)
{
    const std::int64_t Zoom = Wish.Fit ? FitZoom(Width, Height) : Wish.Zoom;
    return Clamped({ Zoom, Wish.X, Wish.Y }, Width, Height);
}

std::string ViewLine(const TView& View, std::int64_t Width, std::int64_t Height)
{
    if (View.Zoom <= 1 && Width <= ViewSide && Height <= ViewSide)
        return {};
    return std::to_string(Width) + " x " + std::to_string(Height)
        + ", 1:" + std::to_string(View.Zoom) + " at " + std::to_string(View.X) + ", "
        + std::to_string(View.Y);
}
