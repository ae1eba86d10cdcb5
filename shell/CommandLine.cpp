#include "CommandLine.h"

#include "Forms.h"
#include "ReliefState.h"
#include "VemorauN.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

// The options QGuiApplication, QApplication and the X11 platform take out of the arguments
// themselves, as listed in their documentation. They are known here only so that they pass; the
// application object acts on them. Each takes a value unless marked as a switch.
struct TToolkitOption {
    const char* Name;
    bool TakesValue;
};
constexpr TToolkitOption ToolkitOptions[] = {
    { "platform", true },
    { "platformpluginpath", true },
    { "platformtheme", true },
    { "plugin", true },
    { "qmljsdebugger", true },
    { "qwindowgeometry", true },
    { "qwindowicon", true },
    { "qwindowtitle", true },
    { "reverse", false },
    { "session", true },
    { "style", true },
    { "stylesheet", true },
    { "widgetcount", false },
    { "testability", false },
    { "display", true },
    { "geometry", true },
    { "title", true },
    { "icon", true },
    { "name", true },
    { "visual", true },
    { "sync", false },
    { "nograb", false },
    { "dograb", false },
};

// Latin-1 maps every byte to one character and back, so a file name that is not valid text in
// the locale still reaches the reader byte for byte.
QString FromBytes(const std::string& Bytes)
{
    return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

std::string ToBytes(const QString& Text)
{
    return Text.toLatin1().toStdString();
}

// Qt names an unknown option without its dashes, so "-dash.bmp" would read as "dash.bmp": the
// word is looked up again as it was typed, up to the "--" that ends the options.
QString AsTyped(const QStringList& Words, const QString& Name)
{
    for (qsizetype I = 1; I < Words.size() && Words[I] != QLatin1String("--"); ++I) {
        const QString& Word = Words[I];
        if (!Word.startsWith(QLatin1Char('-')))
            continue;
        QString Bare = Word.mid(Word.startsWith(QLatin1String("--")) ? 2 : 1);
        if (const qsizetype Equals = Bare.indexOf(QLatin1Char('=')); Equals >= 0)
            Bare.truncate(Equals);
        if (Bare == Name)
            return Word;
    }
    return QLatin1Char('-') + Name;
}

// A whole number, all of the text: digits with an optional sign.
std::optional<std::int64_t> WholeNumber(const std::string& Text)
{
    std::int64_t Value = 0;
    const char* End = Text.data() + Text.size();
    const char* First = Text.data() + (Text.size() > 1 && Text[0] == '+' ? 1 : 0);
    const auto [Stop, Error] = std::from_chars(First, End, Value);
    if (Error != std::errc() || Stop != End || First == End)
        return std::nullopt;
    return Value;
}

std::string HelpText(const std::string& Program)
{
    return "Usage: " + Program
        + " [FILE]\n"
          "Shows a picture as a live relief: its pixels are heights, and the slider sets how "
          "they\n"
          "show, from sunken (0) through flat (128) to raised (255). FILE is the picture (PNG,\n"
          "JPEG, TIFF, WebP, BMP, PBM, PGM, PPM or PAM, told by its first bytes); without it,\n"
          "vemora.bmp in the current folder.\n"
          "The window shows 500 x 500 pixels of it: a view at a zoom of 1:N, each pixel the mean\n"
          "of N x N of the picture's, from an origin X,Y in the picture's own pixels.\n"
          "\n"
          "Options:\n"
          "  --at X,Y       start with the view's top-left at picture pixel X,Y\n"
          "  --zoom N       start at 1:N, N a whole number from 1 to the fit\n"
          "  --fit          start with the whole picture in view\n"
          "  --choose       without FILE, choose the picture in a file chooser\n"
          "  -h, --help     print this help and exit\n"
          "  -v, --version  print the version and exit\n"
          "Qt's own options, such as -platform NAME and -display DISPLAY, work as in any Qt "
          "program.\n"
          "\n"
          "Keys: Left and Right (or Down and Up) move the level by 1, Page Down and Page Up by 2,\n"
          "Home and End to 0 and 255; Ctrl+Q closes the window.\n"
          "The view: - zooms out and + or = in, F fits the whole picture, 1 goes back to 1:1,\n"
          "Shift+Left, Right, Up and Down move the view by 50 of its pixels; drag the picture\n"
          "with the left button, turn the wheel over it to zoom around the pointer.\n"
          "Ctrl+O opens another picture, as does a file dropped on the window.\n"
          "\n"
          "Exit status: 0 when the window is closed, 1 when the picture cannot be shown or no\n"
          "display can be opened, 2 when the command line is wrong.\n";
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments, const std::string& Program)
{
    QCommandLineParser Parser;
    // -platform is one option, as Qt reads it, not -p -l -a ...
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption Help({ "h", "help" }, "");
    const QCommandLineOption Version({ "v", "version" }, "");
    const QCommandLineOption At("at", "", "X,Y");
    const QCommandLineOption Zoom("zoom", "", "N");
    const QCommandLineOption Fit("fit", "");
    const QCommandLineOption Choose("choose", "");
    Parser.addOption(Help);
    Parser.addOption(Version);
    for (const QCommandLineOption* Option : { &At, &Zoom, &Fit, &Choose })
        Parser.addOption(*Option);
    for (const TToolkitOption& Option : ToolkitOptions)
        Parser.addOption(QCommandLineOption(QString::fromLatin1(Option.Name), "",
            Option.TakesValue ? QStringLiteral("value") : QString()));

    QStringList Words { FromBytes(Program) };
    for (const std::string& Argument : Arguments)
        Words << FromBytes(Argument);

    TCommandLine Result;
    const std::string Hint = " See '" + Program + " --help'.";
    if (!Parser.parse(Words)) {
        Result.Action = TCommandLine::TAction::Mistake;
        const QStringList Unknown = Parser.unknownOptionNames();
        if (Unknown.isEmpty()) {
            Result.Text = ToBytes(Parser.errorText()) + Hint;
            return Result;
        }
        // The word may well be a picture whose name starts with "-".
        const std::string Word = ToBytes(AsTyped(Words, Unknown.first()));
        Result.Text = "Unknown option '" + Word
            + "'; a FILE starting with '-' goes after '--', as in '" + Program + " -- " + Word
            + "'." + Hint;
        return Result;
    }
    if (Parser.isSet(Help)) {
        Result.Action = TCommandLine::TAction::Help;
        Result.Text = HelpText(Program);
        return Result;
    }
    if (Parser.isSet(Version)) {
        Result.Action = TCommandLine::TAction::Version;
        Result.Text = "vemora " VEMORA_VERSION "\n";
        return Result;
    }
    const QStringList Files = Parser.positionalArguments();
    if (Files.size() > 1) {
        Result.Action = TCommandLine::TAction::Mistake;
        Result.Text = "One picture at a time: '" + ToBytes(Files[1]) + "' is a second FILE." + Hint;
        return Result;
    }
    if (!Files.isEmpty() && Files[0].isEmpty()) {
        // A shell variable that came out empty, most likely: no file has an empty name.
        Result.Action = TCommandLine::TAction::Mistake;
        Result.Text = "FILE is empty: name a picture, or leave FILE out for vemora.bmp." + Hint;
        return Result;
    }
    if (!Files.isEmpty())
        Result.File = ToBytes(Files[0]);

    const auto Mistake = [&](const std::string& Text) {
        Result.Action = TCommandLine::TAction::Mistake;
        Result.Text = Text + Hint;
        return Result;
    };
    if (Parser.isSet(At)) {
        const std::string Value = ToBytes(Parser.values(At).constLast());
        const std::size_t Comma = Value.find(',');
        const auto X = WholeNumber(Value.substr(0, Comma));
        const auto Y
            = Comma == std::string::npos ? std::nullopt : WholeNumber(Value.substr(Comma + 1));
        if (!X || !Y)
            return Mistake(
                "--at takes X,Y, two whole numbers such as 1000,500, not '" + Value + "'.");
        Result.View.X = *X;
        Result.View.Y = *Y;
    }
    if (Parser.isSet(Zoom) && Parser.isSet(Fit))
        return Mistake("--zoom and --fit each choose the zoom: give one of them.");
    if (Parser.isSet(Zoom)) {
        const std::string Value = ToBytes(Parser.values(Zoom).constLast());
        const auto N = WholeNumber(Value);
        if (!N)
            return Mistake("--zoom takes a whole number N, for 1:N, not '" + Value + "'.");
        Result.View.Zoom = *N;
    }
    Result.View.Fit = Parser.isSet(Fit);
    Result.Choose = Parser.isSet(Choose);
    return Result;
}

void ReadCommandLine(int Argc, char** Argv)
{
    TApplication::OpenStandardFiles();
    // The id of the desktop entry and of the installed icon, so that a desktop can match the
    // window to them. Qt takes it before the application object exists.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vemora.Vemora"));

    const std::vector<std::string> Arguments(Argv + (Argc > 0 ? 1 : 0), Argv + Argc);
    const std::string Program = Application->Title();
    const TCommandLine Line = ParseCommandLine(Arguments, Program);
    switch (Line.Action) {
    case TCommandLine::TAction::Help:
    case TCommandLine::TAction::Version:
        std::fputs(Line.Text.c_str(), stdout);
        std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    case TCommandLine::TAction::Mistake:
        std::fprintf(stderr, "%s: %s\n", Program.c_str(), Line.Text.c_str());
        std::exit(2);
    case TCommandLine::TAction::Run:
        if (Line.File)
            ImageFileName = *Line.File;
        FirstViewWish = Line.View;
        ChooseAtStart = Line.Choose && !Line.File;
        break;
    }
}
