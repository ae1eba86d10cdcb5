// Memory that runs out while a picture is read: whichever allocation fails, the load says so as
// the shortage it is, for the picture's file, and leaves nothing half done.
#include "AllocationProbe.h"
#include "Bitmap.h"
#include "Exceptions.h"
#include "MakePicture.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// A picture wider and taller than what is kept, so that the reads ahead and the cuts are taken.
TBytes Bmp()
{
    std::vector<std::uint32_t> Palette(256);
    for (std::uint32_t I = 0; I < 256; ++I)
        Palette[I] = I * 0x010101u;
    std::vector<std::vector<std::uint8_t>> Rows(40, std::vector<std::uint8_t>(70));
    for (std::size_t Y = 0; Y < Rows.size(); ++Y)
        for (std::size_t X = 0; X < Rows[Y].size(); ++X)
            Rows[Y][X] = static_cast<std::uint8_t>(X * 3 + Y);
    return MakeBmp(70, 40, Palette, Rows);
}

TBytes Png()
{
    TPngLayout Layout;
    Layout.Width = 70;
    Layout.Height = 40;
    for (std::uint32_t Y = 0; Y < Layout.Height; ++Y) {
        Layout.Scanlines.push_back(0);
        for (std::uint32_t X = 0; X < Layout.Width; ++X)
            Layout.Scanlines.push_back(static_cast<std::uint8_t>(X + 2 * Y));
    }
    return MakePng(Layout);
}

TBytes Pnm(const std::string& Header, std::size_t Bytes)
{
    TBytes Samples(Bytes);
    for (std::size_t I = 0; I < Samples.size(); ++I)
        Samples[I] = static_cast<std::uint8_t>(I * 7);
    return MakePnm(Header, Samples);
}

TEST(OutOfMemory, EveryAllocationOfALoadThatFailsIsSaidAsAShortage)
{
    const TScratchDir Scratch;
    const struct {
        const char* Name;
        TBytes File;
    } Cases[] = {
        { "p.bmp", Bmp() },
        { "p.png", Png() },
        { "grey16.pgm", Pnm("P5\n70 40\n65535\n", 70 * 40 * 2) },
        { "colour.ppm", Pnm("P6\n70 40\n255\n", 70 * 40 * 3) },
    };
    for (const auto& Case : Cases) {
        WriteFile(Case.Name, Case.File);
        const std::string Path = (std::filesystem::current_path() / Case.Name).string();
        int Shortages = 0;
        // Each allocation the load makes fails in turn, until a load makes no more than that.
        for (long Nth = 1;; ++Nth) {
            ASSERT_LT(Nth, 10'000) << Case.Name << ": the load never ends without a fault";
            TBitmap Bitmap;
            Bitmap.SetLoadLimit(50, 30);
            bool Struck = false;
            try {
                const TAllocationFault Fault(Nth);
                Bitmap.LoadFromFile(Case.Name);
                Struck = Fault.Struck();
            } catch (const EOutOfMemory& Failure) {
                ++Shortages;
                EXPECT_STREQ(Failure.what(), SOutOfMemory) << Case.Name << ", allocation " << Nth;
                EXPECT_EQ(Failure.Subject(), Path) << Case.Name << ", allocation " << Nth;
                EXPECT_EQ(Failure.Reason(), "memory ran out while it was read")
                    << Case.Name << ", allocation " << Nth;
                EXPECT_EQ(Bitmap.Width(), 0) << Case.Name << ", allocation " << Nth;
                continue;
            } catch (const std::exception& Failure) {
                ADD_FAILURE() << Case.Name << ", allocation " << Nth
                              << " failed: " << Failure.what();
                continue;
            }
            // A load that came through a failed allocation (one that can do without it) still
            // gives the whole picture.
            ASSERT_EQ(Bitmap.Width(), 50) << Case.Name << ", allocation " << Nth;
            ASSERT_EQ(Bitmap.Height(), 30) << Case.Name << ", allocation " << Nth;
            if (!Struck)
                break;
        }
        // Reading a picture allocates, so some of them must have failed.
        EXPECT_GT(Shortages, 0) << Case.Name;
    }
}

} // namespace
