// The view's rules at every edge, and the view source's hand-over of views and failures.
#include "View.h"
#include "Exceptions.h"
#include "MakeBmp.h"
#include "ScratchDir.h"
#include "ViewSource.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <vector>

namespace {

// Puts all three fields into the text, so two texts are equal just when the views are. Comparing
// texts instead of views makes a failed check print readable numbers such as "1:4 at 960, 420".
std::string Text(const TView& View)
{
    std::ostringstream Out;
    Out << "1:" << View.Zoom << " at " << View.X << ", " << View.Y;
    return Out.str();
}

// Also used as -Huge, which still fits the type, as the minimum lies one further down. Adding to
// it or multiplying it would overflow, so the rows that use it show that inputs are bounded before
// any arithmetic.
constexpr std::int64_t Huge = std::numeric_limits<std::int64_t>::max();

} // namespace

// FitZoom divides the longer side by 500, rounding up: 500 gives 999 / 500 = 1, while 501 gives
// 1000 / 500 = 2. A side of 0 would give 499 / 500 = 0, which is raised to 1.
TEST(View, TheFitZoomIsTheSmallestThatHoldsBothSides)
{
    struct TCase {
        std::int64_t Width, Height, Fit;
    };
    const std::vector<TCase> Cases = {
        { 0, 0, 1 }, { 1, 1, 1 }, { 500, 500, 1 },
        { 501, 1, 2 }, // one pixel more than the view takes a second zoom
        { 1, 501, 2 }, { 1000, 1000, 2 }, { 1001, 999, 3 }, // not a multiple: the last block is cut
        { 4032, 3024, 9 }, { 4097, 4097, 9 }, { 8000, 8000, 16 }, { 65535, 65535, 132 },
        { Huge, Huge, 132 }, // no side is longer than a reader takes
    };
    for (const TCase& Case : Cases) {
        const std::int64_t Fit = FitZoom(Case.Width, Case.Height);
        EXPECT_EQ(Fit, Case.Fit) << Case.Width << " x " << Case.Height;
        // The definition itself: it holds both sides, one less would not.
        if (Case.Width <= 65535 && Case.Height <= 65535) {
            // The Huge row must stay out of this check: its fit is worked out for sides cut to
            // 65535, and 500 * 132 = 66000 does not hold the side as passed in.
            EXPECT_LE(std::max(Case.Width, Case.Height), ViewSide * Fit);
            // At a fit of 1 there is no smaller zoom to compare with, and the 0 x 0 row would fail
            // here, as 0 is not greater than 500 * 0.
            if (Fit > 1) {
                EXPECT_GT(std::max(Case.Width, Case.Height), ViewSide * (Fit - 1));
            }
        }
    }
}

// The zoom has to be bounded before the origin, because the furthest origin depends on it: at zoom
// 4 it is 4032 - 2000 = 2032 across and 3024 - 2000 = 1024 down. Where the view covers more than
// the side, as 4500 does at zoom 9, the difference is negative and the origin becomes 0.
TEST(View, ClampingKeepsTheViewOnThePictureAtEveryEdge)
{
    struct TCase {
        const char* Name;
        TView View;
        std::int64_t Width, Height;
        TView Expected;
    };
    const std::vector<TCase> Cases = {
        { "inside stays", { 2, 100, 200 }, 4032, 3024, { 2, 100, 200 } },
        { "left and top edges", { 1, -1, -5 }, 4032, 3024, { 1, 0, 0 } },
        { "right edge, exactly", { 1, 3532, 0 }, 4032, 3024, { 1, 3532, 0 } },
        { "past the right edge", { 1, 3533, 0 }, 4032, 3024, { 1, 3532, 0 } },
        { "past the bottom edge", { 1, 0, 2525 }, 4032, 3024, { 1, 0, 2524 } },
        { "the far edge moves with the zoom", { 4, 9999, 9999 }, 4032, 3024, { 4, 2032, 1024 } },
        { "zoom below 1", { 0, 10, 10 }, 4032, 3024, { 1, 10, 10 } },
        { "zoom past the fit", { 50, 10, 10 }, 4032, 3024, { 9, 0, 0 } },
        { "at the fit the origin is 0", { 9, 100, 100 }, 4032, 3024, { 9, 0, 0 } },
        { "a side shorter than the view", { 1, 7, 7 }, 800, 300, { 1, 7, 0 } },
        { "a small picture", { 1, 3, 3 }, 4, 4, { 1, 0, 0 } },
        { "fit of a size not a multiple", { 3, 5, 5 }, 1001, 1001, { 3, 0, 0 } },
        { "one zoom below such a fit", { 2, 5, 5 }, 1001, 1001, { 2, 1, 1 } },
        { "numbers from a command line", { Huge, -Huge, Huge }, 4032, 3024, { 9, 0, 0 } },
        { "an origin from a command line", { 1, Huge, Huge }, 4032, 3024, { 1, 3532, 2524 } },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Text(Clamped(Case.View, Case.Width, Case.Height)), Text(Case.Expected))
            << Case.Name;
}

// The new origin is the old one plus offset times old zoom, minus offset times new zoom: 1000 +
// 100 - 200 = 900 in the first row. The result is clamped again, so the corner row's 3532 + 499 -
// 998 = 3033 ends at 3032, and there the point shifts by a pixel.
TEST(View, ZoomingKeepsThePointUnderThePointerOrTheCentre)
{
    struct TCase {
        const char* Name;
        TView View;
        std::int64_t Zoom, I, J;
        TView Expected;
    };
    // On a 4032 x 3024 photo, whose fit is 9.
    const std::vector<TCase> Cases = {
        // Picture point 1000 + 100, 500 + 100 stays under screen pixel 100, 100.
        { "out at the pointer", { 1, 1000, 500 }, 2, 100, 100, { 2, 900, 400 } },
        { "in at the pointer", { 2, 900, 400 }, 1, 100, 100, { 1, 1000, 500 } },
        { "out at the bottom-right corner, clamped", { 1, 3532, 2524 }, 2, 499, 499,
            { 2, 3032, 2024 } },
        { "out to the fit", { 4, 1000, 1000 }, 9, 250, 250, { 9, 0, 0 } },
        { "past the fit is the fit", { 8, 0, 0 }, 16, 0, 0, { 9, 0, 0 } },
        { "in at the centre", { 4, 1000, 500 }, 2, 250, 250, { 2, 1500, 1000 } },
        { "in at the top-left corner", { 4, 0, 0 }, 1, 0, 0, { 1, 0, 0 } },
        { "a pointer beside the view counts as its edge", { 1, 1000, 500 }, 2, 900, -50,
            { 2, 500, 500 } },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(
            Text(ZoomedAt(Case.View, Case.Zoom, Case.I, Case.J, 4032, 3024)), Text(Case.Expected))
            << Case.Name;
    // The centre is offset 250, 250, so this must agree with the "in at the centre" row: 1000 + 4
    // * 250 - 2 * 250 = 1500.
    EXPECT_EQ(Text(ZoomedAtCentre({ 4, 1000, 500 }, 2, 4032, 3024)), Text({ 2, 1500, 1000 }));
}

// A step out and a step in do not undo each other once the cap or the rounding has acted: 5 goes
// out to 9, and 9 comes in to 4. ZoomedIn is not given the picture's sides, so it cannot bring 40
// down to the fit of 9 and just halves it to 20.
TEST(View, OneStepOutDoublesUpToTheFitOneStepInHalvesDownToOne)
{
    struct TCase {
        std::int64_t Zoom, Out, In;
    };
    // On a 4032 x 3024 photo, whose fit is 9.
    const std::vector<TCase> Cases = {
        { 1, 2, 1 },
        { 2, 4, 1 },
        { 3, 6, 1 },
        { 4, 8, 2 },
        { 5, 9, 2 },
        { 8, 9, 4 },
        { 9, 9, 4 },
        { 0, 2, 1 },
        { 40, 9, 20 },
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(ZoomedOut(Case.Zoom, 4032, 3024), Case.Out) << Case.Zoom;
        EXPECT_EQ(ZoomedIn(Case.Zoom), Case.In) << Case.Zoom;
    }
    // A picture that fits the view has nowhere to zoom out to.
    EXPECT_EQ(ZoomedOut(1, 500, 500), 1);
}

// A move is in picture pixels and a drag in screen pixels, so at zoom 4 a drag of 10, 20 takes 40,
// 80 off the origin: 1000, 500 becomes 960, 420. Distances are bounded before they are multiplied
// by the zoom or added, which keeps the Huge rows from overflowing.
TEST(View, MovesAndDragsStopAtTheEdges)
{
    struct TCase {
        const char* Name;
        TView Result;
        TView Expected;
    };
    // The calls run while this table is being built, so each row holds a finished result, not the
    // input.
    const std::vector<TCase> Cases = {
        { "moved right", Moved({ 2, 100, 100 }, 100, 0, 4032, 3024), { 2, 200, 100 } },
        { "moved past the left edge", Moved({ 2, 30, 100 }, -100, 0, 4032, 3024), { 2, 0, 100 } },
        { "moved past the bottom edge", Moved({ 2, 0, 1990 }, 0, 100, 4032, 3024), { 2, 0, 2024 } },
        { "moved on a picture that fits", Moved({ 1, 0, 0 }, 50, 50, 500, 500), { 1, 0, 0 } },
        // The picture follows the pointer: a drag right and down shows what lay left and up.
        { "dragged", Dragged({ 4, 1000, 500 }, 10, 20, 4032, 3024), { 4, 960, 420 } },
        { "dragged the other way", Dragged({ 4, 1000, 500 }, -10, -20, 4032, 3024),
            { 4, 1040, 580 } },
        { "dragged past the top-left", Dragged({ 4, 10, 10 }, 400, 400, 4032, 3024), { 4, 0, 0 } },
        { "dragged past the bottom-right", Dragged({ 1, 3500, 2500 }, -400, -400, 4032, 3024),
            { 1, 3532, 2524 } },
        { "dragged from afar", Dragged({ 1, 0, 0 }, -Huge, -Huge, 4032, 3024), { 1, 3532, 2524 } },
        { "moved from afar", Moved({ 1, 0, 0 }, Huge, -Huge, 4032, 3024), { 1, 3532, 0 } },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Text(Case.Result), Text(Case.Expected)) << Case.Name;
}

// Fit takes the place of the wished zoom, and the origin is clamped afterwards. That is why 1000,
// 500 becomes 0, 0 at the fit, while 5000, 5000 at zoom 2 stops at 3032, 2024.
TEST(View, TheCommandLineWishIsClampedToThePicture)
{
    struct TCase {
        const char* Name;
        TViewWish Wish;
        TView Expected;
    };
    const std::vector<TCase> Cases = {
        { "none", {}, { 1, 0, 0 } },
        { "an origin", { 1000, 500, 1, false }, { 1, 1000, 500 } },
        { "a zoom", { 0, 0, 4, false }, { 4, 0, 0 } },
        { "a zoom past the fit", { 0, 0, 100, false }, { 9, 0, 0 } },
        { "a zoom of 0", { 0, 0, 0, false }, { 1, 0, 0 } },
        { "the fit, wherever the origin", { 1000, 500, 1, true }, { 9, 0, 0 } },
        { "an origin past the edge at a zoom", { 5000, 5000, 2, false }, { 2, 3032, 2024 } },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Text(WishedView(Case.Wish, 4032, 3024)), Text(Case.Expected)) << Case.Name;
}

// The line is left out just when the zoom is 1 and both sides are at most 500. One longer side is
// enough to bring it back, and so is a zoom of 2 on a 600 x 600 picture, which is wholly visible
// but reduced.
TEST(View, TheLineSaysWhereTheViewIsWhenThereIsMoreThanItShows)
{
    struct TCase {
        TView View;
        std::int64_t Width, Height;
        const char* Line;
    };
    const std::vector<TCase> Cases = {
        { { 4, 1000, 500 }, 4032, 3024, "4032 x 3024, 1:4 at 1000, 500" },
        { { 1, 0, 0 }, 4032, 3024, "4032 x 3024, 1:1 at 0, 0" },
        { { 1, 0, 0 }, 501, 10, "501 x 10, 1:1 at 0, 0" },
        { { 1, 0, 0 }, 10, 501, "10 x 501, 1:1 at 0, 0" },
        { { 1, 0, 0 }, 500, 500, "" },
        { { 1, 0, 0 }, 4, 4, "" },
        { { 2, 0, 0 }, 600, 600, "600 x 600, 1:2 at 0, 0" },
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ViewLine(Case.View, Case.Width, Case.Height), Case.Line);
}

// The source reads at once; what matters to its callers is what Take hands over, and when.
TEST(ViewSource, TakeHandsOverTheNewestViewOnceAndRaisesItsFailure)
{
    // Declared first so that it is destroyed last, after both sources that read from it.
    const TScratchDir Scratch;
    // Both sides are longer than the view's 500, so an origin of 100, 50 is in range. Row + Column
    // passes 255, and the cast keeps its low 8 bits.
    std::vector<TBytes> Rows(600, TBytes(700));
    for (std::size_t Row = 0; Row < Rows.size(); ++Row)
        for (std::size_t Column = 0; Column < Rows[Row].size(); ++Column)
            Rows[Row][Column] = static_cast<std::uint8_t>(Row + Column);
    WriteFile("big.bmp", MakeBmp(700, 600, GreyRamp(), Rows));

    // Until a view is taken the sides are 0, so Request reads in the calling thread and Take can
    // follow directly. Later requests here rely on 700 * 600 = 420000 pixels not exceeding
    // AtOncePixels; otherwise Take could run before the worker has answered.
    TViewSource Source("big.bmp");
    EXPECT_EQ(Source.Width(), 0); // Not known before a view is taken.
    EXPECT_FALSE(Source.Take().has_value());
    Source.Request({ 1, 0, 0 });
    Source.Request({ 1, 100, 50 }); // Replaces the first.
    const std::optional<TPicture> Picture = Source.Take();
    ASSERT_TRUE(Picture.has_value());
    EXPECT_EQ(Text(Source.TakenView()), Text({ 1, 100, 50 }));
    // A view 500 wide from 100 would give 600 by the fallback of origin plus width, so 700 shows
    // that the reader reported the whole picture's sides.
    EXPECT_EQ(Source.Width(), 700);
    EXPECT_EQ(Source.Height(), 600);
    EXPECT_EQ(Source.SourcePath(), (Scratch.Path() / "big.bmp").string());
    EXPECT_FALSE(Source.Take().has_value()); // Handed over once.
    // The read's start time is set by the worker alone, so with reads done at once it stays 0,
    // which counts as finished.
    EXPECT_EQ(Source.Progress(), 1.0);

    WriteFile("big.bmp", TBytes { 'B', 'M', 0 });
    // Request does not throw for the broken file: it stores the exception, and Take raises it. The
    // failed read leaves the view read before as it was.
    Source.Request({ 1, 0, 0 });
    EXPECT_THROW(Source.Take(), EBitmapError);
    EXPECT_FALSE(Source.Take().has_value()); // Raised once; the last view taken stays.
    EXPECT_EQ(Text(Source.TakenView()), Text({ 1, 100, 50 }));

    TViewSource Missing("missing.bmp");
    Missing.Request({});
    try {
        (void)Missing.Take();
        // Without this line the test would pass if Take raised nothing.
        ADD_FAILURE() << "a missing file was read";
    } catch (const EFOpenError& Failure) {
        // The message keeps the name as it was passed in, while Subject holds the full path.
        EXPECT_STREQ(Failure.what(), "Cannot open file missing.bmp");
        EXPECT_EQ(Failure.Subject(), (Scratch.Path() / "missing.bmp").string());
    }
}
