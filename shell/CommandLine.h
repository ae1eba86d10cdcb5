// The command line: vemora [--at X,Y] [--zoom N | --fit] [--choose] [FILE]. It is read before the display is opened, so that --help and
// --version answer without one and a mistake opens no window; Qt's own options (-platform NAME
// and the like) are let through for the application object to take.
#pragma once

#include "View.h"

#include <optional>
#include <string>
#include <vector>

struct TCommandLine {
    enum class TAction { Run, Help, Version, Mistake };
    TAction Action = TAction::Run;
    // The picture named on the command line, exactly as given; none for the default one.
    std::optional<std::string> File;
    // Where the first view lies; the default is the top-left at 1:1.
    TViewWish View;
    // Without FILE, ask for one with the file chooser.
    bool Choose = false;
    // For Help and Version what goes to standard output; for Mistake the line for standard
    // error, without the program's name and without a line end.
    std::string Text;
};

// Arguments without the program's own name. Program is the name that usage and hints give.
TCommandLine ParseCommandLine(
    const std::vector<std::string>& Arguments, const std::string& Program);

// Acts on the command line: prints the help or the version and ends the process with status 0,
// or says what is wrong on standard error and ends it with status 2; otherwise takes FILE as
// the picture (ImageFileName), the first view's wish (FirstViewWish) and --choose
// (ChooseAtStart).
void ReadCommandLine(int Argc, char** Argv);
