// The command line, parsed as the program parses it before any display is opened.
#include "CommandLine.h"
#include "ReliefState.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

using TAction = TCommandLine::TAction;

TEST(CommandLine, FileOptionsAndMistakes)
{
    struct TCase {
        std::vector<std::string> Arguments;
        TAction Action;
        std::optional<std::string> File;
        std::string Text; // For mistakes and the version; help is checked below.
    };
    const std::string Hint = " See 'vemora --help'.";
    const auto Unknown = [&](const std::string& Word) {
        return "Unknown option '" + Word
            + "'; a FILE starting with '-' goes after '--', as in "
              "'vemora -- "
            + Word + "'." + Hint;
    };
    const std::string Empty
        = "FILE is empty: name a picture, or leave FILE out for vemora.bmp." + Hint;
    const std::vector<TCase> Cases = {
        { {}, TAction::Run, std::nullopt, "" },
        { { "photos/x.bmp" }, TAction::Run, "photos/x.bmp", "" },
        { { "/tmp/a b.bmp" }, TAction::Run, "/tmp/a b.bmp", "" },
        // Not valid UTF-8: the name reaches the reader byte for byte.
        { { "\xff\xfe.bmp" }, TAction::Run, "\xff\xfe.bmp", "" },
        { { "--", "-odd.bmp" }, TAction::Run, "-odd.bmp", "" },
        // Qt's options pass, with their values, which are not taken for FILE.
        { { "-platform", "offscreen", "a.bmp" }, TAction::Run, "a.bmp", "" },
        { { "a.bmp", "--platform", "xcb" }, TAction::Run, "a.bmp", "" },
        { { "-display", ":3", "-reverse", "-style=fusion", "-qwindowtitle", "T" }, TAction::Run,
            std::nullopt, "" },
        { { "-h" }, TAction::Help, std::nullopt, "" },
        { { "--help" }, TAction::Help, std::nullopt, "" },
        { { "a.bmp", "b.bmp", "--help" }, TAction::Help, std::nullopt, "" },
        { { "-v" }, TAction::Version, std::nullopt, "vemora 1.0.0\n" },
        { { "--version", "a.bmp" }, TAction::Version, std::nullopt, "vemora 1.0.0\n" },
        // An unknown option is named as typed, dashes and all, since it may be a FILE.
        { { "--bogus" }, TAction::Mistake, std::nullopt, Unknown("--bogus") },
        { { "-x", "a.bmp" }, TAction::Mistake, std::nullopt, Unknown("-x") },
        { { "-dash.bmp" }, TAction::Mistake, std::nullopt, Unknown("-dash.bmp") },
        { { "a.bmp", "--no=1" }, TAction::Mistake, std::nullopt, Unknown("--no=1") },
        // Single-dash words are long options, as Qt's are: -hv is not -h -v.
        { { "-hv" }, TAction::Mistake, std::nullopt, Unknown("-hv") },
        // An empty FILE names no file; nor does one after "--".
        { { "" }, TAction::Mistake, std::nullopt, Empty },
        { { "--", "" }, TAction::Mistake, std::nullopt, Empty },
        { { "--help=yes" }, TAction::Mistake, std::nullopt,
            "Unexpected value after '--help'." + Hint },
        { { "-platform" }, TAction::Mistake, std::nullopt,
            "Missing value after '-platform'." + Hint },
        { { "a.bmp", "b.bmp" }, TAction::Mistake, std::nullopt,
            "One picture at a time: 'b.bmp' is a second FILE." + Hint },
    };
    for (const TCase& Case : Cases) {
        std::string Shown;
        for (const std::string& Argument : Case.Arguments)
            Shown += " '" + Argument + "'";
        const TCommandLine Line = ParseCommandLine(Case.Arguments, "vemora");
        EXPECT_EQ(Line.Action, Case.Action) << Shown;
        EXPECT_EQ(Line.File, Case.File) << Shown;
        if (Case.Action != TAction::Help) {
            EXPECT_EQ(Line.Text, Case.Text) << Shown;
        }
    }
}

// The first view's options: whole numbers, clamped later to the picture; anything else, or two
// zooms at once, is a mistake.
TEST(CommandLine, TheViewsOptions)
{
    struct TCase {
        std::vector<std::string> Arguments;
        TViewWish View;
        bool Choose;
        std::string Mistake; // Empty when the line runs.
    };
    const std::string Hint = " See 'vemora --help'.";
    const std::string At = "--at takes X,Y, two whole numbers such as 1000,500, not '";
    const std::string Zoom = "--zoom takes a whole number N, for 1:N, not '";
    const std::vector<TCase> Cases = {
        { {}, {}, false, "" },
        { { "--at", "1000,500", "a.bmp" }, { 1000, 500, 1, false }, false, "" },
        { { "--at=0,7" }, { 0, 7, 1, false }, false, "" },
        { { "--at", "-5,+3" }, { -5, 3, 1, false }, false, "" }, // clamped to the picture later
        { { "--zoom", "4" }, { 0, 0, 4, false }, false, "" },
        { { "--zoom", "0" }, { 0, 0, 0, false }, false, "" },
        { { "--fit", "--at", "1,2" }, { 1, 2, 1, true }, false, "" },
        { { "--choose" }, {}, true, "" },
        { { "--choose", "a.bmp" }, {}, true, "" },
        { { "--at", "1000" }, {}, false, At + "1000'." + Hint },
        { { "--at", "1000,", "a.bmp" }, {}, false, At + "1000,'." + Hint },
        { { "--at", "a,b" }, {}, false, At + "a,b'." + Hint },
        { { "--at", "1,2,3" }, {}, false, At + "1,2,3'." + Hint },
        { { "--at", "99999999999999999999,1" }, {}, false, At + "99999999999999999999,1'." + Hint },
        { { "--zoom", "1.5" }, {}, false, Zoom + "1.5'." + Hint },
        { { "--zoom", "" }, {}, false, Zoom + "'." + Hint },
        { { "--zoom", "2", "--fit" }, {}, false,
            "--zoom and --fit each choose the zoom: give one of them." + Hint },
        { { "--at" }, {}, false, "Missing value after '--at'." + Hint },
    };
    for (const TCase& Case : Cases) {
        std::string Shown;
        for (const std::string& Argument : Case.Arguments)
            Shown += " '" + Argument + "'";
        const TCommandLine Line = ParseCommandLine(Case.Arguments, "vemora");
        if (!Case.Mistake.empty()) {
            EXPECT_EQ(Line.Action, TAction::Mistake) << Shown;
            EXPECT_EQ(Line.Text, Case.Mistake) << Shown;
            continue;
        }
        EXPECT_EQ(Line.Action, TAction::Run) << Shown << ": " << Line.Text;
        EXPECT_TRUE(Line.View == Case.View) << Shown;
        EXPECT_EQ(Line.Choose, Case.Choose) << Shown;
    }
    // The help names every option and the view's keys.
    const std::string Help = ParseCommandLine({ "--help" }, "vemora").Text;
    for (const char* Part : { "--at X,Y", "--zoom N", "--fit", "--choose", "- zooms out",
             "+ or = in", "F fits", "1 goes back to 1:1", "Shift+Left", "Ctrl+O", "wheel" })
        EXPECT_NE(Help.find(Part), std::string::npos) << Part << " not in:\n" << Help;
}

TEST(CommandLine, HelpSaysWhatItDoesTheKeysAndTheExitStatuses)
{
    const std::string Help = ParseCommandLine({ "--help" }, "vemora").Text;
    for (const char* Part :
        { "Usage: vemora [FILE]\n", "relief", "vemora.bmp in the current folder", "-h, --help",
            "-v, --version", "-platform", "Page Down and Page Up by 2", "Home and End",
            "Ctrl+Q closes the window", "Exit status: 0", "1 when the picture cannot be shown",
            "2 when the command line is wrong" })
        EXPECT_NE(Help.find(Part), std::string::npos) << Part << " not in:\n" << Help;
    EXPECT_EQ(Help.back(), '\n');
}

// Reading a command line that runs the program sets the picture and the desktop id and
// returns; the ones that end the process are run from the real program in tests/e2e.
TEST(CommandLine, ReadingItTakesFileAsThePicture)
{
    const std::string Before = ImageFileName;
    char Program[] = "vemora";
    char File[] = "photos/x.bmp";
    char* Argv[] = { Program, File, nullptr };
    ReadCommandLine(2, Argv);
    EXPECT_EQ(ImageFileName, "photos/x.bmp");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.vemora.Vemora");

    ImageFileName = Before;
    char* Bare[] = { Program, nullptr };
    ReadCommandLine(1, Bare);
    EXPECT_EQ(ImageFileName, Before);
}

} // namespace
