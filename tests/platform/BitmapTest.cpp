// TBitmap: loading from a named file, and resizing that keeps the top-left corner.
#include "Bitmap.h"
#include "Exceptions.h"
#include "MakeBmp.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadFailure(const std::string& Name)
{
    TBitmap Bitmap;
    try {
        Bitmap.LoadFromFile(Name);
    } catch (const Exception& Failure) {
        return Failure.Message();
    }
    return "loaded";
}

TEST(Bitmap, LoadsAPictureFromAFile)
{
    const TScratchDir Scratch;
    std::vector<std::uint32_t> Palette = { 0x102030, 0x405060, 0x708090 };
    WriteFile("p.bmp", MakeBmp(5, 2, Palette, { { 0, 1, 2, 1, 0 }, { 2, 2, 1, 1, 0 } }));

    TBitmap Bitmap;
    Bitmap.LoadFromFile("p.bmp");

    EXPECT_EQ(Bitmap.Width(), 5);
    EXPECT_EQ(Bitmap.Height(), 2);
    EXPECT_EQ(Bitmap.ScanLine(0)[2], 2);
    EXPECT_EQ(Bitmap.ScanLine(1)[0], 2);
    EXPECT_EQ(Bitmap.Colours()[1], 0xFF405060u);
    EXPECT_EQ(Bitmap.Colours()[3], 0xFF000000u);
}

TEST(Bitmap, FilesThatCannotBeOpenedSaySo)
{
    const TScratchDir Scratch;
    std::filesystem::create_directory("folder.bmp");
    ASSERT_EQ(mkfifo("fifo.bmp", 0600), 0);
    std::filesystem::create_symlink("nowhere.bmp", "dangling.bmp");

    // A FIFO must not hang the program waiting for a writer, and is no picture file.
    for (const char* Name : { "missing.bmp", "folder.bmp", "fifo.bmp", "dangling.bmp" })
        EXPECT_EQ(ReadFailure(Name), std::string("Cannot open file ") + Name);
}

TEST(Bitmap, AnUnreadableFileCannotBeOpened)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    const TScratchDir Scratch;
    WriteFile("locked.bmp", MakeBmp(4, 1, GreyRamp(), { TBytes(4, 1) }));
    ASSERT_EQ(chmod("locked.bmp", 0), 0);
    EXPECT_EQ(ReadFailure("locked.bmp"), "Cannot open file locked.bmp");
}

TEST(Bitmap, ReaderFailuresLeaveTheBitmapAsItWas)
{
    const TScratchDir Scratch;
    WriteFile("good.bmp", MakeBmp(4, 1, GreyRamp(), { { 9, 8, 7, 6 } }));
    WriteFile("short.bmp", TBytes { 'B', 'M', 0 });
    TBitmap Bitmap;
    Bitmap.LoadFromFile("good.bmp");
    EXPECT_THROW(Bitmap.LoadFromFile("short.bmp"), EBitmapError);
    EXPECT_EQ(Bitmap.Width(), 4);
    EXPECT_EQ(Bitmap.ScanLine(0)[3], 6);
}

TEST(Bitmap, ResizingKeepsTheTopLeftAndExtendsWithIndexZero)
{
    const TScratchDir Scratch;
    // 3 x 3, pixel (r, c) = 10 r + c + 1; a colour table that must survive.
    WriteFile("p.bmp",
        MakeBmp(3, 3, { 0xFF0000, 0x00FF00 }, { { 1, 2, 3 }, { 11, 12, 13 }, { 21, 22, 23 } }));
    struct TCase {
        int Height;
        int Width;
    };
    for (const TCase Case : { TCase { 3, 3 }, TCase { 2, 2 }, TCase { 5, 7 }, TCase { 1, 6 },
             TCase { 6, 1 }, TCase { 0, 0 } }) {
        TBitmap Bitmap;
        Bitmap.LoadFromFile("p.bmp");
        Bitmap.SetHeight(Case.Height);
        Bitmap.SetWidth(Case.Width);
        ASSERT_EQ(Bitmap.Height(), Case.Height);
        ASSERT_EQ(Bitmap.Width(), Case.Width);
        EXPECT_EQ(Bitmap.Stride() % 4, 0u);
        EXPECT_EQ(Bitmap.Colours()[1], 0xFF00FF00u);
        for (int Row = 0; Row < Case.Height; ++Row)
            for (int Column = 0; Column < Case.Width; ++Column) {
                const int Expected = Row < 3 && Column < 3 ? 10 * Row + Column + 1 : 0;
                EXPECT_EQ(Bitmap.ScanLine(Row)[Column], Expected)
                    << Case.Height << " x " << Case.Width << " at " << Row << ", " << Column;
            }
    }
}

TEST(Bitmap, SettingTheSizeItHasKeepsTheRowsWhereTheyAre)
{
    const TScratchDir Scratch;
    WriteFile("p.bmp", MakeBmp(8, 4, GreyRamp(), std::vector<TBytes>(4, TBytes(8, 5))));
    TBitmap Bitmap;
    Bitmap.LoadFromFile("p.bmp");
    const std::uint8_t* First = Bitmap.ScanLine(0);
    const std::uint8_t* Last = Bitmap.ScanLine(3);
    Bitmap.SetHeight(4);
    Bitmap.SetWidth(8);
    EXPECT_EQ(Bitmap.ScanLine(0), First);
    EXPECT_EQ(Bitmap.ScanLine(3), Last);
}

} // namespace
