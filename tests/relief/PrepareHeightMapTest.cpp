// Preparation end to end: a vemora.bmp in a scratch folder, read, cut or extended, stretched.
#include "Bitmap.h"
#include "Counter.h"
#include "Exceptions.h"
#include "FrameClock.h"
#include "MakeBmp.h"
#include "Oracle.h"
#include "ReliefState.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Called before each open of the picture for reading, with the count of such opens so far, so
// that a test can replace the file before a read exactly where a user's editor might; and once
// after each such open, at its first read of the picture's bytes, so that a test can rewrite the
// file while it is read.
std::function<void(int)> BeforePictureOpen;
std::function<void(int)> WhilePictureRead;
int PictureOpens = 0;
bool PictureReadSinceOpen = true;

} // namespace

// Every open in this test program passes through here; the bitmap's opens of the picture call
// the hook first. Opens for writing, the hook's own included, pass straight on.
extern "C" int open(const char* Path, int Flags, ...)
{
    mode_t Mode = 0;
    if ((Flags & O_CREAT) != 0 || (Flags & O_TMPFILE) == O_TMPFILE) {
        va_list Arguments;
        va_start(Arguments, Flags);
        Mode = static_cast<mode_t>(va_arg(Arguments, unsigned));
        va_end(Arguments);
    }
    if ((Flags & O_ACCMODE) == O_RDONLY && (Flags & O_CREAT) == 0
        && std::string_view(Path) == std::string_view(ImageFileName)) {
        ++PictureOpens;
        PictureReadSinceOpen = false;
        if (BeforePictureOpen)
            BeforePictureOpen(PictureOpens);
    }
    using TOpen = int (*)(const char*, int, ...);
    static const auto Real = reinterpret_cast<TOpen>(::dlsym(RTLD_NEXT, "open"));
    return Real(Path, Flags, Mode);
}

// The readers read the picture's bytes with pread; the first read after an open of the picture
// calls the hook first.
extern "C" ssize_t pread(int Descriptor, void* Target, size_t Count, off_t Offset)
{
    if (!PictureReadSinceOpen) {
        PictureReadSinceOpen = true;
        if (WhilePictureRead)
            WhilePictureRead(PictureOpens);
    }
    using TPread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto Real = reinterpret_cast<TPread>(::dlsym(RTLD_NEXT, "pread"));
    return Real(Descriptor, Target, Count, Offset);
}

namespace {

using TRowsOfBytes = std::vector<TBytes>; // Rows, top row first.

TRowsOfBytes Filled(int Width, int Height, std::uint8_t Value)
{
    return TRowsOfBytes(
        static_cast<std::size_t>(Height), TBytes(static_cast<std::size_t>(Width), Value));
}

void WritePicture(const TRowsOfBytes& Picture)
{
    WriteFile(ImageFileName,
        MakeBmp(static_cast<int>(Picture.at(0).size()), static_cast<int>(Picture.size()),
            GreyRamp(), Picture));
}

std::uint8_t HeightAt(int Row, int Column)
{
    return HeightRows[static_cast<std::size_t>(Row)][Column];
}

class PrepareHeightMap : public testing::Test {
protected:
    TScratchDir Scratch;
};

TEST_F(PrepareHeightMap, WorkedExample)
{
    TRowsOfBytes Picture = Filled(MapSize, MapSize, 40);
    Picture[0][0] = 60;
    Picture[250][499] = 120;
    Picture[499][499] = 200;
    WritePicture(Picture);

    ::PrepareHeightMap();

    EXPECT_EQ(HeightAt(0, 0), 32); // 20 * 255 / 160 = 31.875
    EXPECT_EQ(HeightAt(250, 499), 128); // 80 * 255 / 160 = 127.5, an exact half, to even
    EXPECT_EQ(HeightAt(499, 499), 255);
    EXPECT_EQ(HeightAt(1, 0), 0);
    // The output copy keeps the file's bytes and colour table until the first frame shades it.
    EXPECT_EQ(OutputRows[499][499], 200);
    EXPECT_EQ(OutputRows[0][1], 40);
    EXPECT_EQ(OutputBitmap->Colours()[200], 0xFFC8C8C8u);
    EXPECT_EQ(HeightBitmap->Colours()[17], 0xFF111111u);
}

TEST_F(PrepareHeightMap, RowTablesPointIntoBothBitmapsTopRowFirst)
{
    TRowsOfBytes Picture = Filled(MapSize, MapSize, 0);
    for (int Row = 0; Row < MapSize; ++Row)
        Picture[static_cast<std::size_t>(Row)][0] = static_cast<std::uint8_t>(Row % 2 ? 255 : 0);
    WritePicture(Picture);

    ::PrepareHeightMap();

    for (int Row = 0; Row < MapSize; ++Row) {
        EXPECT_EQ(HeightRows[static_cast<std::size_t>(Row)], HeightBitmap->ScanLine(Row));
        EXPECT_EQ(OutputRows[static_cast<std::size_t>(Row)], OutputBitmap->ScanLine(Row));
        EXPECT_EQ(HeightAt(Row, 0), Row % 2 ? 255 : 0);
    }
    EXPECT_EQ(HeightBitmap->Width(), MapSize);
    EXPECT_EQ(OutputBitmap->Height(), MapSize);
}

// The stretch over a map spanning Low..High: every byte v becomes (v - Low) * 255 / (High - Low).
TEST_F(PrepareHeightMap, StretchesEveryByteToTheFullRange)
{
    struct TCase {
        std::uint8_t Low;
        std::uint8_t High;
    };
    for (const TCase Case :
        { TCase { 0, 255 }, TCase { 3, 254 }, TCase { 100, 101 }, TCase { 17, 200 } }) {
        TRowsOfBytes Picture = Filled(MapSize, MapSize, Case.Low);
        for (int I = 0; I < MapSize * MapSize; ++I)
            Picture[static_cast<std::size_t>(I / MapSize)][static_cast<std::size_t>(I % MapSize)]
                = static_cast<std::uint8_t>(Case.Low + (I * 31) % (Case.High - Case.Low + 1));
        WritePicture(Picture);

        ::PrepareHeightMap();

        int Low = 255, High = 0;
        for (int Row = 0; Row < MapSize; ++Row)
            for (int Column = 0; Column < MapSize; ++Column) {
                const int V
                    = Picture[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)]
                    - Case.Low;
                ASSERT_EQ(HeightAt(Row, Column), ExpectedStretch(V, Case.High - Case.Low))
                    << int { Case.Low } << ".." << int { Case.High } << " row " << Row;
                Low = std::min<int>(Low, HeightAt(Row, Column));
                High = std::max<int>(High, HeightAt(Row, Column));
            }
        EXPECT_EQ(Low, 0);
        EXPECT_EQ(High, 255);
        if (Case.Low == 0 && Case.High == 255) { // Already spanning: unchanged.
            EXPECT_EQ(HeightAt(123, 45), Picture[123][45]);
        }
        if (Case.High - Case.Low == 1) { // Two values: only 0 and 255 come out.
            EXPECT_TRUE(HeightAt(7, 7) == 0 || HeightAt(7, 7) == 255);
        }
    }
}

TEST_F(PrepareHeightMap, LargerPictureKeepsItsTopLeftOnly)
{
    // Extremes outside the top-left 500 x 500 must not count.
    TRowsOfBytes Picture = Filled(640, 520, 90);
    Picture[0][0] = 50;
    Picture[499][499] = 150;
    Picture[0][500] = 0; // right of the kept part
    Picture[500][0] = 255; // below it
    WritePicture(Picture);

    ::PrepareHeightMap();

    EXPECT_EQ(HeightAt(0, 0), 0);
    EXPECT_EQ(HeightAt(499, 499), 255);
    EXPECT_EQ(HeightAt(0, 1), ExpectedStretch(40, 100));
}

TEST_F(PrepareHeightMap, SmallerPictureIsExtendedWithIndexZeroThatCountsAsHeight)
{
    TRowsOfBytes Picture = Filled(3, 2, 100);
    Picture[1][2] = 200;
    WritePicture(Picture);

    ::PrepareHeightMap();

    // The added pixels hold 0, so they are the lowest heights and 100 stretches to 127.5 -> 128.
    EXPECT_EQ(HeightAt(0, 0), 128);
    EXPECT_EQ(HeightAt(1, 2), 255);
    EXPECT_EQ(HeightAt(0, 3), 0);
    EXPECT_EQ(HeightAt(2, 0), 0);
    EXPECT_EQ(HeightAt(499, 499), 0);
}

TEST_F(PrepareHeightMap, TakesTheFirstCounterReadingLast)
{
    TRowsOfBytes Picture = Filled(MapSize, MapSize, 9);
    Picture[3][3] = 10;
    WritePicture(Picture);
    std::int64_t Before = 0, After = 0;
    LastFrameCount = CounterFrequency = -1;

    QueryPerformanceCounter(&Before);
    ::PrepareHeightMap();
    QueryPerformanceCounter(&After);

    EXPECT_GE(LastFrameCount, Before);
    EXPECT_LE(LastFrameCount, After);
    EXPECT_EQ(CounterFrequency, 1'000'000'000);
}

TEST_F(PrepareHeightMap, FailuresCarryTheirMessageAndStopBeforeTheCounter)
{
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        const char* Message;
    };
    const std::vector<TCase> Cases = {
        { "missing file", [] {}, "Cannot open file vemora.bmp" },
        { "a folder", [] { std::filesystem::create_directory(ImageFileName); },
            "Cannot open file vemora.bmp" },
        { "13 bytes", [] { WriteFile(ImageFileName, TBytes(13, 'B')); }, "Stream read error" },
        { "no BM", [] { WriteFile(ImageFileName, TBytes(14, 'M')); }, "Bitmap image is not valid" },
        { "two planes",
            [] {
                TBytes File = MakeBmp(4, 1, GreyRamp(), { TBytes(4, 1) });
                File[26] = 2;
                WriteFile(ImageFileName, File);
            },
            "Bitmap image is not valid" },
        { "a single height", [] { WritePicture(Filled(MapSize, MapSize, 77)); },
            "Invalid floating point operation" },
        { "a single height after extending", [] { WritePicture(Filled(2, 2, 0)); },
            "Invalid floating point operation" },
    };
    for (const TCase& Case : Cases) {
        const TScratchDir Inner; // a clean folder for each case
        Case.Make();
        LastFrameCount = CounterFrequency = -1;
        try {
            ::PrepareHeightMap();
            ADD_FAILURE() << Case.Name << ": no failure";
        } catch (const Exception& Failure) {
            EXPECT_STREQ(Failure.what(), Case.Message) << Case.Name;
        }
        EXPECT_EQ(LastFrameCount, -1) << Case.Name;
        EXPECT_EQ(CounterFrequency, -1) << Case.Name;
    }
}

// A Side x Side PGM of 16-bit samples, every one Value.
TBytes FlatPgm(int Side, std::uint16_t Value)
{
    const std::string Head
        = "P5\n" + std::to_string(Side) + " " + std::to_string(Side) + "\n65535\n";
    TBytes File(Head.begin(), Head.end());
    for (int I = 0; I < Side * Side; ++I) {
        File.push_back(static_cast<std::uint8_t>(Value >> 8));
        File.push_back(static_cast<std::uint8_t>(Value & 0xFF));
    }
    return File;
}

TEST_F(PrepareHeightMap, FailuresCarryTheirReasonAndTheFile)
{
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        const char* Reason;
    };
    const std::vector<TCase> Cases = {
        { "missing file", [] {}, "No such file or directory" },
        { "no BM", [] { WriteFile(ImageFileName, TBytes(14, 'M')); },
            "the file does not start with BM" },
        { "a single height", [] { WritePicture(Filled(MapSize, MapSize, 77)); },
            "every pixel of the used 500 x 500 part is 77" },
        { "a single height after extending", [] { WritePicture(Filled(2, 2, 0)); },
            "every pixel of the used 500 x 500 part is 0" },
        // Deeper samples are stretched to bytes, all 0 when flat: the reason names the file's
        // own value.
        { "a single 16-bit sample", [] { WriteFile(ImageFileName, FlatPgm(MapSize, 30465)); },
            "every pixel of the used 500 x 500 part is 30465" },
        { "a single 16-bit sample after extending",
            [] { WriteFile(ImageFileName, FlatPgm(3, 65535)); },
            "every pixel of the used 500 x 500 part is 65535" },
    };
    for (const TCase& Case : Cases) {
        const TScratchDir Inner;
        Case.Make();
        try {
            ::PrepareHeightMap();
            ADD_FAILURE() << Case.Name << ": no failure";
        } catch (const Exception& Failure) {
            EXPECT_EQ(Failure.Reason(), Case.Reason) << Case.Name;
            EXPECT_EQ(Failure.Subject(), (Inner.Path() / ImageFileName).string()) << Case.Name;
        }
    }
}

// Two versions of a picture that differ in every part the two bitmaps keep: the pixels and the
// colour table.
struct TVersion {
    TBytes File;
    std::uint8_t Corner;
    std::uint32_t Colour17;
};

TVersion Version(std::uint8_t Base, std::uint32_t Tint)
{
    TRowsOfBytes Picture = Filled(MapSize, MapSize, Base);
    Picture[0][0] = static_cast<std::uint8_t>(Base + 50);
    std::vector<std::uint32_t> Palette = GreyRamp();
    for (std::uint32_t& Entry : Palette)
        Entry ^= Tint;
    return { MakeBmp(MapSize, MapSize, Palette, Picture), Picture[0][0], 0xFF000000 | Palette[17] };
}

// The file is replaced or rewritten around the one read of it: both bitmaps must hold one
// version, the one a whole read saw unchanged.
class PictureReplacedWhileRead : public PrepareHeightMap {
protected:
    void TearDown() override
    {
        BeforePictureOpen = nullptr;
        WhilePictureRead = nullptr;
        PictureOpens = 0;
    }

    static void ReplaceWith(const TBytes& File)
    {
        WriteFile("next.bmp", File);
        std::filesystem::rename("next.bmp", ImageFileName);
    }

    // Same size, same inode: only the time tells, and a file system with coarse times could give
    // the rewrite the time it had, so the time is moved on by hand.
    static void RewriteInPlace(const TBytes& File)
    {
        struct stat Before = {};
        ASSERT_EQ(::stat(ImageFileName.c_str(), &Before), 0);
        WriteFile(ImageFileName, File);
        const timespec Times[2] = { Before.st_atim, { Before.st_mtim.tv_sec + 1, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, ImageFileName.c_str(), Times, 0), 0);
    }

    static void ExpectOneVersion(const TVersion& Expected)
    {
        EXPECT_EQ(OutputRows[0][0], Expected.Corner);
        EXPECT_EQ(HeightBitmap->Colours()[17], Expected.Colour17);
        EXPECT_EQ(OutputBitmap->Colours()[17], Expected.Colour17);
        EXPECT_EQ(HeightAt(0, 0), 255);
        ASSERT_TRUE(HeightBitmap->Version().has_value());
        EXPECT_TRUE(HeightBitmap->Version() == OutputBitmap->Version());
    }

    const TVersion First = Version(10, 0x000000);
    const TVersion Second = Version(30, 0x204060);
};

TEST_F(PictureReplacedWhileRead, BeforeTheReadGivesTheNewVersion)
{
    WriteFile(ImageFileName, First.File);
    BeforePictureOpen = [this](int) { ReplaceWith(Second.File); };
    ::PrepareHeightMap();
    ExpectOneVersion(Second);
    EXPECT_EQ(PictureOpens, 1);
}

// A rename under the open file leaves the read with the version it opened, whole.
TEST_F(PictureReplacedWhileRead, RenamedOverWhileReadKeepsTheOpenedVersion)
{
    WriteFile(ImageFileName, First.File);
    WhilePictureRead = [this](int) { ReplaceWith(Second.File); };
    ::PrepareHeightMap();
    ExpectOneVersion(First);
    EXPECT_EQ(PictureOpens, 1);
}

// A rewrite under the open file may have mixed two versions in the read, which is read again.
TEST_F(PictureReplacedWhileRead, RewrittenInPlaceWhileReadIsReadAgain)
{
    WriteFile(ImageFileName, First.File);
    WhilePictureRead = [this](int Open) {
        if (Open == 1)
            RewriteInPlace(Second.File);
    };
    ::PrepareHeightMap();
    ExpectOneVersion(Second);
    EXPECT_EQ(PictureOpens, 2);
}

TEST_F(PictureReplacedWhileRead, AfterTheReadChangesNothing)
{
    WriteFile(ImageFileName, First.File);
    BeforePictureOpen = [](int) { /* the file stays as it is */ };
    ::PrepareHeightMap();
    ExpectOneVersion(First);
    EXPECT_EQ(PictureOpens, 1);
    ReplaceWith(Second.File);
    EXPECT_EQ(HeightBitmap->Colours()[17], First.Colour17);
    EXPECT_EQ(OutputBitmap->Colours()[17], First.Colour17);
}

// Both bitmaps are the same bytes, yet each its own: the stretch of the heights leaves the
// output's bytes as the file had them.
TEST_F(PictureReplacedWhileRead, TheTwoBitmapsAreOneReadCopied)
{
    WriteFile(ImageFileName, First.File);
    ::PrepareHeightMap();
    EXPECT_EQ(PictureOpens, 1);
    EXPECT_NE(HeightBitmap->ScanLine(0), OutputBitmap->ScanLine(0));
    EXPECT_EQ(OutputRows[1][1], 10);
    EXPECT_EQ(HeightAt(1, 1), 0);
    EXPECT_EQ(HeightBitmap->SourcePath(), OutputBitmap->SourcePath());
}

TEST_F(PictureReplacedWhileRead, DuringEveryReadIsGivenUpOn)
{
    WriteFile(ImageFileName, First.File);
    WhilePictureRead
        = [this](int Open) { RewriteInPlace(Open % 2 == 0 ? First.File : Second.File); };
    LastFrameCount = -1;
    try {
        ::PrepareHeightMap();
        ADD_FAILURE() << "no failure";
    } catch (const EBitmapError& Failure) {
        EXPECT_STREQ(Failure.what(), "Stream read error");
        EXPECT_EQ(Failure.Reason(), "the file changed while it was read, 4 times in a row");
        EXPECT_EQ(Failure.Subject(), (Scratch.Path() / ImageFileName).string());
    }
    EXPECT_EQ(PictureOpens, 4);
    EXPECT_EQ(LastFrameCount, -1);
}

} // namespace
