// TBitmap: loading from a named file, and resizing that keeps the top-left corner.
#include "Bitmap.h"
#include "AllocationProbe.h"
#include "BmpReader.h"
#include "ByteSource.h"
#include "Exceptions.h"
#include "MakeBmp.h"
#include "PictureReader.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadFailure(const std::string& Name)
{
    TBitmap Bitmap;
    try {
        Bitmap.LoadFromFile(Name);
    } catch (const Exception& Failure) {
        return Failure.what();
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

struct TFailure {
    std::string Message;
    std::string Reason;
    std::string Subject;
};

TFailure FailureOf(const std::string& Name, TBitmap& Bitmap)
{
    try {
        Bitmap.LoadFromFile(Name);
    } catch (const Exception& Failure) {
        return { Failure.what(), Failure.Reason(), Failure.Subject() };
    }
    return { "loaded", "", "" };
}

std::string Absolute(const std::string& Name)
{
    return (std::filesystem::current_path() / Name).string();
}

TEST(Bitmap, FailuresNameTheFileAndTheirReason)
{
    const TScratchDir Scratch;
    std::filesystem::create_directory("folder.bmp");
    ASSERT_EQ(mkfifo("fifo.bmp", 0600), 0);
    std::filesystem::create_symlink("nowhere.bmp", "dangling.bmp");
    WriteFile("short.bmp", TBytes { 'B', 'M', 0 });
    struct TCase {
        const char* Name;
        const char* Message;
        const char* Reason;
    };
    for (const TCase& Case : {
             TCase { "missing.bmp", "Cannot open file missing.bmp", "No such file or directory" },
             TCase { "folder.bmp", "Cannot open file folder.bmp", "a folder, not a file" },
             TCase { "fifo.bmp", "Cannot open file fifo.bmp", "a FIFO, not a file" },
             TCase { "dangling.bmp", "Cannot open file dangling.bmp", "No such file or directory" },
             TCase { "short.bmp", "Stream read error",
                 "the file has 3 bytes, fewer than the 14 of its file header" },
         }) {
        TBitmap Bitmap;
        const TFailure Failure = FailureOf(Case.Name, Bitmap);
        EXPECT_EQ(Failure.Message, Case.Message);
        EXPECT_EQ(Failure.Reason, Case.Reason) << Case.Name;
        EXPECT_EQ(Failure.Subject, Absolute(Case.Name));
    }
    // A name with folders in it comes out as one absolute path.
    TBitmap Bitmap;
    EXPECT_EQ(FailureOf("./folder.bmp/../missing.bmp", Bitmap).Subject, Absolute("missing.bmp"));
}

// ReadFailure as a user without privileges sees it. Root (as CI runs) reads files whatever
// their permissions, so then the read happens in a child that first becomes nobody.
std::string ReadFailureWithoutPrivileges(const std::string& Name)
{
    const passwd* Nobody = getpwnam("nobody");
    const uid_t User = Nobody ? Nobody->pw_uid : 65534;
    const gid_t Group = Nobody ? Nobody->pw_gid : 65534;
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return "no pipe";
    const pid_t Child = fork();
    if (Child < 0)
        return "no child";
    if (Child == 0) {
        close(Pipe[0]);
        std::string Result;
        if (geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setgid(Group) != 0 || setuid(User) != 0))
            Result = "could not become nobody";
        else if (geteuid() == 0 || getegid() == 0)
            Result = "still privileged";
        else
            try {
                Result = ReadFailure(Name);
            } catch (...) {
                Result = "an unexpected exception";
            }
        const bool Written
            = write(Pipe[1], Result.data(), Result.size()) == static_cast<ssize_t>(Result.size());
        _exit(Written ? 0 : 1);
    }
    close(Pipe[1]);
    std::string Result;
    char Buffer[256];
    for (ssize_t Got; (Got = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Result.append(Buffer, static_cast<std::size_t>(Got));
    close(Pipe[0]);
    int Status = 0;
    if (waitpid(Child, &Status, 0) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return "the child failed: " + Result;
    return Result;
}

TEST(Bitmap, AnUnreadableFileCannotBeOpened)
{
    const TScratchDir Scratch;
    // The folder must be open to that user, or every file in it would fail for the folder's
    // sake; the readable file shows it is.
    ASSERT_EQ(chmod(Scratch.Path().c_str(), 0755), 0);
    struct TCase {
        const char* Name;
        mode_t Mode;
        std::string Expected;
    };
    const std::vector<TCase> Cases = {
        { "readable.bmp", 0644, "loaded" },
        { "locked.bmp", 0, "Cannot open file locked.bmp" },
    };
    for (const TCase& Case : Cases) {
        WriteFile(Case.Name, MakeBmp(4, 1, GreyRamp(), { TBytes(4, 1) }));
        ASSERT_EQ(chmod(Case.Name, Case.Mode), 0);
        EXPECT_EQ(ReadFailureWithoutPrivileges(Case.Name), Case.Expected) << Case.Name;
    }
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

// The picture of a bitmap: rows, top row first, and the colour table.
struct TShownPicture {
    std::vector<TBytes> Rows;
    std::array<std::uint32_t, 256> Colours {};
    bool operator==(const TShownPicture&) const = default;
};

TShownPicture PictureOf(const TBitmap& Bitmap)
{
    TShownPicture Picture;
    for (int Row = 0; Row < Bitmap.Height(); ++Row)
        Picture.Rows.emplace_back(Bitmap.ScanLine(Row), Bitmap.ScanLine(Row) + Bitmap.Width());
    Picture.Colours = Bitmap.Colours();
    return Picture;
}

// What the program does with a bitmap: load it and cut it to Side x Side, with or without
// telling it first.
TShownPicture LoadedAndCut(const std::string& Name, int Side, bool Hint)
{
    TBitmap Bitmap;
    if (Hint)
        Bitmap.SetLoadLimit(Side, Side);
    Bitmap.LoadFromFile(Name);
    Bitmap.SetHeight(Side);
    Bitmap.SetWidth(Side);
    return PictureOf(Bitmap);
}

// Every prefix of a few files, read from the file with and without a load limit and from its
// bytes in memory: the same message and reason, and once cut, the same picture.
TEST(Bitmap, ReadingTheFileMatchesReadingItsBytesAtEveryLength)
{
    const TScratchDir Scratch;
    TBmpLayout OneBit;
    OneBit.BitCount = 1;
    OneBit.Width = 11;
    OneBit.Height = -3;
    OneBit.Palette = { 0x102030, 0xF0E0D0 };
    OneBit.Pixels = PadRows({ { 0xA5, 0x40 }, { 0x5A, 0x20 }, { 0xFF, 0xE0 } });
    TBmpLayout Rle;
    Rle.Compression = 1;
    Rle.Width = 4;
    Rle.Height = 3;
    Rle.Palette = GreyRamp();
    Rle.Pixels = { 3, 7, 0, 0, 0, 3, 1, 2, 3, 0, 0, 2, 0, 1, 1, 4, 9, 0, 1 };
    const std::vector<TBytes> Files {
        MakeBmp(5, 3, { 0x112233, 0x445566, 0x778899 },
            { { 0, 1, 2, 1, 0 }, { 2, 2, 1, 1, 0 }, { 1, 0, 2, 0, 1 } }),
        BuildBmp(OneBit), BuildBmp(Rle)
    };
    for (const TBytes& File : Files) {
        for (std::size_t Length = 0; Length <= File.size(); ++Length) {
            const TBytes Prefix(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
            WriteFile("p.bmp", Prefix);
            std::string Expected = "loaded";
            std::string Reason;
            TPicture Image;
            try {
                Image = ReadBmp(Prefix);
            } catch (const EBitmapError& Error) {
                Expected = Error.what();
                Reason = Error.Reason();
            }
            for (const bool Hint : { false, true }) {
                SCOPED_TRACE(std::to_string(Length) + " bytes" + (Hint ? ", limit 2 x 2" : ""));
                TBitmap Bitmap;
                if (Hint)
                    Bitmap.SetLoadLimit(2, 2);
                const TFailure Failure = FailureOf("p.bmp", Bitmap);
                EXPECT_EQ(Failure.Message, Expected);
                EXPECT_EQ(Failure.Reason, Reason);
                if (Expected != "loaded")
                    continue;
                TBitmap FromBytes;
                FromBytes.Assign(std::move(TPicture(Image)));
                FromBytes.SetHeight(2);
                FromBytes.SetWidth(2);
                Bitmap.SetHeight(2);
                Bitmap.SetWidth(2);
                EXPECT_EQ(PictureOf(Bitmap), PictureOf(FromBytes));
            }
        }
    }
}

// A file far bigger than the part that is kept, read with the limit the program sets: the same
// picture as a whole load cut afterwards, at the cost of the kept part alone.
TEST(Bitmap, ABigFileCostsOnlyWhatIsKept)
{
    const TScratchDir Scratch;
    constexpr int Side = 3000;
    std::vector<TBytes> Rows(Side, TBytes(Side));
    for (int Row = 0; Row < Side; ++Row)
        for (int Column = 0; Column < Side; ++Column)
            Rows[static_cast<std::size_t>(Row)][static_cast<std::size_t>(Column)]
                = static_cast<std::uint8_t>(Row * 7 + Column * 3 + (Row * Column >> 5));
    WriteFile("big.bmp", MakeBmp(Side, Side, GreyRamp(), Rows));
    Rows.clear();
    Rows.shrink_to_fit();

    const TShownPicture Whole = LoadedAndCut("big.bmp", 500, false);
    const TAllocationProbe Probe;
    const TShownPicture Kept = LoadedAndCut("big.bmp", 500, true);
    EXPECT_TRUE(Kept == Whole);
    // The kept part is 250 000 bytes; the picture above is 9 MB and its file as much.
    EXPECT_LT(Probe.Peak(), 1'000'000);
}

// A run-length file claims its size in a few bytes: only the kept window may be allocated, and a
// tall picture cut to its top rows must not keep its whole height.
TEST(Bitmap, RunLengthFilesCostOnlyWhatIsKept)
{
    const TScratchDir Scratch;
    // Deltas up to the top row, a run of 200 pixels of index 9 there, and the end of the bitmap.
    const auto ToTheTop = [](int Height) {
        TBytes Data;
        for (int Up = Height - 1; Up > 0; Up -= 255)
            Data.insert(Data.end(), { 0, 2, 0, static_cast<std::uint8_t>(std::min(Up, 255)) });
        Data.insert(Data.end(), { 200, 9, 0, 1 });
        return Data;
    };
    TBmpLayout Square;
    Square.Compression = 1;
    Square.Width = Square.Height = 8192; // 64 MiB of pixels, in a file of under 2 kB.
    Square.Palette = GreyRamp();
    Square.Pixels = ToTheTop(Square.Height);
    WriteFile("square.bmp", BuildBmp(Square));
    TBmpLayout Tall = Square;
    Tall.Width = 500;
    Tall.Height = 65535;
    Tall.Pixels = ToTheTop(Tall.Height);
    WriteFile("tall.bmp", BuildBmp(Tall));

    for (const char* Name : { "square.bmp", "tall.bmp" }) {
        SCOPED_TRACE(Name);
        const TShownPicture Whole = LoadedAndCut(Name, 500, false);
        EXPECT_EQ(Whole.Rows[0][0], 9); // The run near the top made it.
        {
            const TAllocationProbe Probe;
            EXPECT_TRUE(LoadedAndCut(Name, 500, true) == Whole);
            EXPECT_LT(Probe.Peak(), 1'000'000);
        }
        // Without the limit the whole picture is read, but once cut it holds the cut alone.
        const TAllocationProbe Probe;
        TBitmap Bitmap;
        Bitmap.LoadFromFile(Name);
        Bitmap.SetHeight(500);
        Bitmap.SetWidth(500);
        EXPECT_LT(Probe.Held(), 300'000);
    }
}

// The program's load: an RLE picture of any size costs its window alone. Kept whole it would be
// 4 GiB, so without a limit it is refused.
TEST(Bitmap, BigRunLengthFilesAreReadThroughTheLoadLimit)
{
    const TScratchDir Scratch;
    TBmpLayout Huge;
    Huge.Compression = 1;
    Huge.Width = Huge.Height = 65535;
    Huge.Palette = GreyRamp();
    for (int Up = Huge.Height - 1; Up > 0; Up -= 255)
        Huge.Pixels.insert(
            Huge.Pixels.end(), { 0, 2, 0, static_cast<std::uint8_t>(std::min(Up, 255)) });
    Huge.Pixels.insert(Huge.Pixels.end(), { 200, 9, 0, 1 });
    WriteFile("huge.bmp", BuildBmp(Huge));

    const TAllocationProbe Probe;
    const TShownPicture Kept = LoadedAndCut("huge.bmp", 500, true);
    EXPECT_LT(Probe.Peak(), 1'000'000);
    ASSERT_EQ(Kept.Rows.size(), 500u);
    EXPECT_EQ(Kept.Rows[0], [] {
        TBytes Row(500, 0);
        std::fill_n(Row.begin(), 200, 9);
        return Row;
    }());
    EXPECT_EQ(Kept.Rows[1], TBytes(500, 0));
    EXPECT_EQ(ReadFailure("huge.bmp"), SInvalidBitmap);
}

// The buffer a bitmap takes over must fit its sides, or row addresses would point outside it.
TEST(Bitmap, AssignRefusesPixelsThatDoNotFitTheSides)
{
    TPicture Good;
    Good.Width = 5;
    Good.Height = 2;
    Good.Pixels.assign(16, 7);
    struct TCase {
        const char* Name;
        int Width;
        int Height;
        std::size_t Bytes;
    };
    const std::vector<TCase> Cases {
        { "unpadded rows", 5, 2, 10 },
        { "a byte short", 5, 2, 15 },
        { "a byte over", 5, 2, 17 },
        { "negative width", -4, 2, 0 },
        { "negative height", 4, -1, 0 },
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TBitmap Bitmap;
        Bitmap.Assign(TPicture(Good));
        TPicture Bad;
        Bad.Width = Case.Width;
        Bad.Height = Case.Height;
        Bad.Pixels.assign(Case.Bytes, 1);
        try {
            Bitmap.Assign(std::move(Bad));
            ADD_FAILURE() << "taken";
        } catch (const EBitmapError& Failure) {
            EXPECT_STREQ(Failure.what(), SInvalidBitmap);
            EXPECT_NE(Failure.Reason().find("bytes of pixels"), std::string::npos);
        }
        EXPECT_EQ(Bitmap.Width(), 5);
        EXPECT_EQ(Bitmap.Height(), 2);
        EXPECT_EQ(Bitmap.ScanLine(1)[4], 7);
    }
}

} // namespace

namespace {

std::string HeadOf(std::int64_t Width, std::int64_t Height, bool Wide)
{
    const std::string Sides = std::to_string(Width) + " " + std::to_string(Height);
    return "P5\n" + Sides + "\n" + (Wide ? "65535" : "255") + "\n";
}

// A PGM of Side x Side pixels made up as it is read, far bigger than anything kept: each
// Block x Block block holds one value, (3 i + 5 j) for block (i, j), in one or two bytes.
class TMadeUpPgm final : public TByteSource {
public:
    TMadeUpPgm(std::int64_t Width, std::int64_t Height, std::int64_t Block, bool Wide)
        : Head(HeadOf(Width, Height, Wide))
        , Columns(Width)
        , Rows(Height)
        , Side(Block)
        , Bytes(Wide ? 2 : 1)
    {
    }
    std::uint64_t Size() const override
    {
        return Head.size() + static_cast<std::uint64_t>(Columns * Rows * Bytes);
    }
    bool Read(std::uint64_t Offset, std::span<std::uint8_t> Target) const override
    {
        if (Offset + Target.size() > Size())
            return false;
        std::size_t K = 0;
        for (; K < Target.size() && Offset < Head.size(); ++K)
            Target[K] = static_cast<std::uint8_t>(Head[Offset++]);
        if (K == Target.size())
            return true;
        // Walked along from the first pixel byte, a block at a time.
        const auto At = static_cast<std::int64_t>(Offset - Head.size());
        std::int64_t X = At / Bytes % Columns;
        std::int64_t Y = At / Bytes / Columns;
        std::int64_t Phase = At % Bytes;
        for (; K < Target.size(); ++K) {
            const std::int64_t Value = X / Side * 3 + Y / Side * 5;
            Target[K] = static_cast<std::uint8_t>(Bytes == 2 && Phase == 0 ? Value >> 8 : Value);
            if (++Phase == Bytes) {
                Phase = 0;
                if (++X == Columns) {
                    X = 0;
                    ++Y;
                }
            }
        }
        return true;
    }

private:
    std::string Head;
    std::int64_t Columns;
    std::int64_t Rows;
    std::int64_t Side;
    std::int64_t Bytes;
};

} // namespace

// Zoomed out, a picture hundreds of times the result costs what the result and one row need.
TEST(Bitmap, AZoomedReadOfAHugePictureHoldsOnlyTheResult)
{
    {
        const TMadeUpPgm Source(12000, 6000, 24, false);
        const TAllocationProbe Probe;
        const TPicture Image = ReadPicture(Source, { 500, 500, 0, 0, 24 });
        // 500 x 250 result bytes and the sums behind them; the picture is 72 MB.
        EXPECT_LT(Probe.Peak(), 5 * 500 * 250 + 2 * 12000 + 100'000);
        ASSERT_EQ(Image.Width, 500);
        ASSERT_EQ(Image.Height, 250);
        EXPECT_EQ(Image.FullWidth, 12000);
        EXPECT_EQ(Image.FullHeight, 6000);
        for (int J = 0; J < Image.Height; ++J)
            for (int I = 0; I < Image.Width; ++I)
                ASSERT_EQ(Image.Pixels[static_cast<std::size_t>(J) * Image.Stride()
                              + static_cast<std::size_t>(I)],
                    static_cast<std::uint8_t>(3 * I + 5 * J))
                    << I << "," << J;
    }
    {
        const TMadeUpPgm Source(6000, 6000, 12, true);
        const TAllocationProbe Probe;
        const TPicture Image = ReadPicture(Source, { 500, 500, 0, 0, 12 });
        // Samples are summed exactly, in 12 bytes a result pixel; the picture is 72 MB.
        EXPECT_LT(Probe.Peak(), 13 * 500 * 500 + 2 * 12000 + 100'000);
        ASSERT_EQ(Image.Width, 500);
        ASSERT_EQ(Image.Height, 500);
        // The means run from 0 at the top left to 8 x 499 at the bottom right.
        EXPECT_EQ(Image.Pixels.front(), 0);
        EXPECT_EQ(Image.Pixels[499 * Image.Stride() + 499], 255);
    }
}
