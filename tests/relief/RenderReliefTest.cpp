// A frame: every output byte shaded from the prepared map, then one draw at the top-left.
#include "Bitmap.h"
#include "MakeBmp.h"
#include "Oracle.h"
#include "RecordingCanvas.h"
#include "ReliefState.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class RenderRelief : public testing::Test {
protected:
    void SetUp() override
    {
        // Heights 0..255 along each row, shifted by the row, so the map spans 0..255 and
        // preparation leaves it as it is.
        std::vector<TBytes> Rows(MapSize, TBytes(MapSize));
        for (int Row = 0; Row < MapSize; ++Row)
            for (int Column = 0; Column < MapSize; ++Column)
                Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)]
                    = static_cast<std::uint8_t>(Row + Column);
        WriteFile(ImageFileName, MakeBmp(MapSize, MapSize, GreyRamp(), Rows));
        PrepareHeightMap();
        ReliefCanvas = &Canvas;
    }
    void TearDown() override { ReliefCanvas = nullptr; }

    TScratchDir Scratch;
    TRecordingCanvas Canvas;
};

TEST_F(RenderRelief, ShadesEveryPixelForTheLevelAndDrawsItOnceAtTheTopLeft)
{
    for (int Level : { 0, 1, 50, 127, 128, 129, 200, 255 }) {
        Canvas.Drawings.clear();
        SliderLevel = Level;

        ::RenderRelief();

        ASSERT_EQ(Canvas.Drawings.size(), 1u);
        const TRecordingCanvas::TDrawing& Drawing = Canvas.Drawings[0];
        EXPECT_EQ(Drawing.X, 0);
        EXPECT_EQ(Drawing.Y, 0);
        EXPECT_EQ(Drawing.Bitmap, OutputBitmap.get());
        ASSERT_EQ(Drawing.Pixels.size(), std::size_t { MapSize } * MapSize);
        for (int Row = 0; Row < MapSize; ++Row)
            for (int Column = 0; Column < MapSize; ++Column)
                ASSERT_EQ(Drawing.Pixels[static_cast<std::size_t>(Row * MapSize + Column)],
                    ExpectedShade((Row + Column) & 0xFF, Level))
                    << "L=" << Level << " row " << Row << " column " << Column;
        // Shading leaves the height map alone: the next frame starts from the same heights.
        EXPECT_EQ(HeightRows[10][20], 30);
    }
}

TEST_F(RenderRelief, LevelOneHundredTwentyEightIsOneFlatGrey)
{
    SliderLevel = 128;
    ::RenderRelief();
    const std::vector<std::uint8_t>& Pixels = Canvas.Drawings.at(0).Pixels;
    EXPECT_EQ(std::count(Pixels.begin(), Pixels.end(), 109), MapSize * MapSize);
}

TEST_F(RenderRelief, AnUnchangedLevelDrawsTheSameBytesAgain)
{
    SliderLevel = 77;
    ::RenderRelief();
    ::RenderRelief();
    ASSERT_EQ(Canvas.Drawings.size(), 2u);
    EXPECT_EQ(Canvas.Drawings[0].Pixels, Canvas.Drawings[1].Pixels);
}

} // namespace
